// The file a platform opens for the recorder, and the RIFF writer over it, which works the way mmio
// does: create a chunk, write into it, ascend from it with its size settled and a pad byte after
// an odd size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmarik {

using FourCc = std::uint32_t;

constexpr FourCc MakeFourCc(std::string_view code) {
    return static_cast<FourCc>(static_cast<std::uint8_t>(code[0])) |
           static_cast<FourCc>(static_cast<std::uint8_t>(code[1])) << 8 |
           static_cast<FourCc>(static_cast<std::uint8_t>(code[2])) << 16 |
           static_cast<FourCc>(static_cast<std::uint8_t>(code[3])) << 24;
}

inline constexpr FourCc FOURCC_RIFF = MakeFourCc("RIFF");
inline constexpr FourCc FOURCC_WAVE = MakeFourCc("WAVE");
inline constexpr FourCc FOURCC_FMT = MakeFourCc("fmt ");
inline constexpr FourCc FOURCC_DATA = MakeFourCc("data");

// A file opened for the recorder: created or replaced, held exclusively until closed.
class IRecordFile {
  public:
    virtual ~IRecordFile() = default;
    // Appends; the number of bytes that reached the file, less than nBytes when it failed there
    // (the disk full, a size limit).
    virtual std::size_t Write(const void* pData, std::size_t nBytes) = 0;
    // Overwrites bytes already written; false unless all of them were.
    virtual bool WriteAt(std::uint64_t nOffset, const void* pData, std::size_t nBytes) = 0;
    // Flushes and closes; false when something written could not be kept.
    virtual bool Close() = 0;
    // Closes it and takes it out of its folder again, for a recording that never got going: false
    // when something else has taken its name meanwhile (that is left alone) or it cannot go.
    virtual bool Remove() = 0;
    // The file has no name in any folder any more (its folder was removed, say): what is written
    // reaches nobody.
    virtual bool IsRemoved() = 0;
    // Why the last call that failed did, for people ("No space left on device").
    virtual std::string LastError() const = 0;
};

// MMCKINFO: one chunk that has been created.
struct MmCkInfo {
    FourCc ckid = 0;
    std::uint32_t cksize = 0;        // as written in its header so far
    FourCc fccType = 0;              // the form type of a RIFF chunk
    std::uint64_t dwDataOffset = 0;  // where its data begin (after the header)
};

// The control's thread. An owned file handed over at construction (HMMIO); Close, or the
// destructor, closes it.
class CRiffWriter {
  public:
    explicit CRiffWriter(std::unique_ptr<IRecordFile> pFile) : m_pFile(std::move(pFile)) {}
    ~CRiffWriter() { Close(); }
    CRiffWriter(const CRiffWriter&) = delete;
    CRiffWriter& operator=(const CRiffWriter&) = delete;

    // mmioCreateChunk with MMIO_CREATERIFF: "RIFF", a size to be settled, the form type.
    bool CreateRiffChunk(MmCkInfo& chunk, FourCc fccType);
    // mmioCreateChunk: the identifier and the size given; Ascend settles a size that differs.
    bool CreateChunk(MmCkInfo& chunk, FourCc ckid, std::uint32_t cksize);
    // mmioWrite: the number of bytes that reached the file.
    std::size_t Write(const void* pData, std::size_t nBytes);
    // mmioAscend: a zero pad byte after odd data, then the chunk's true size into its header. The
    // pad byte is left out when it cannot be written, so that every size still matches the file.
    bool Ascend(MmCkInfo& chunk);
    // mmioClose; false when the file lost something on the way.
    bool Close();
    // The chunk's size so far into its header, pad byte aside, so that a reader finds every byte
    // written even if the file is never closed; one positioned write.
    bool UpdateSize(MmCkInfo& chunk);
    // IRecordFile's, while the file is open.
    bool Remove();
    bool IsRemoved() const { return m_pFile && m_pFile->IsRemoved(); }
    std::string LastError() const { return m_pFile ? m_pFile->LastError() : std::string(); }

    std::uint64_t Position() const { return m_nPosition; }

  private:
    bool WriteAll(const void* pData, std::size_t nBytes) { return Write(pData, nBytes) == nBytes; }
    bool WriteSize(MmCkInfo& chunk, std::uint32_t nSize);

    std::unique_ptr<IRecordFile> m_pFile;
    std::uint64_t m_nPosition = 0;
    bool m_bFailed = false;
};

}  // namespace velmarik
