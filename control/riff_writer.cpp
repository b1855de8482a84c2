// The RIFF writer.
#include "control/riff_writer.h"

#include <algorithm>
#include <limits>

namespace velmarik {

namespace {
// Shifting, not copying memory, puts the low byte first on any host: 0x0102 is stored as 02 01 00
// 00.
void Put32(std::uint8_t* p, std::uint32_t nValue) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(nValue >> (8 * i));
    }
}

constexpr std::size_t CHUNK_HEADER_SIZE = 8;
}  // namespace

bool CRiffWriter::CreateRiffChunk(MmCkInfo& chunk, FourCc fccType) {
    std::uint8_t header[CHUNK_HEADER_SIZE + 4];
    Put32(&header[0], FOURCC_RIFF);
    Put32(&header[4], 0);
    Put32(&header[8], fccType);
    // m_nPosition still points at the header's start here, so adding 8 skips the identifier and
    // size. The form type falls inside the counted data: a RIFF chunk ascended right after
    // creation has size 4.
    chunk = MmCkInfo{FOURCC_RIFF, 0, fccType, m_nPosition + CHUNK_HEADER_SIZE};
    return WriteAll(header, sizeof header);
}

bool CRiffWriter::CreateChunk(MmCkInfo& chunk, FourCc ckid, std::uint32_t cksize) {
    std::uint8_t header[CHUNK_HEADER_SIZE];
    Put32(&header[0], ckid);
    Put32(&header[4], cksize);
    chunk = MmCkInfo{ckid, cksize, 0, m_nPosition + CHUNK_HEADER_SIZE};
    return WriteAll(header, sizeof header);
}

std::size_t CRiffWriter::Write(const void* pData, std::size_t nBytes) {
    if (!m_pFile) {
        return 0;
    }
    const std::size_t nWritten = m_pFile->Write(pData, nBytes);
    // A short write still advances by what arrived, keeping later offsets true to the file; the
    // failure sticks until Close reports it.
    m_nPosition += nWritten;
    if (nWritten != nBytes) {
        m_bFailed = true;
    }
    return nWritten;
}

bool CRiffWriter::Ascend(MmCkInfo& chunk) {
    if (!m_pFile || m_nPosition < chunk.dwDataOffset) {
        return false;
    }
    // Measured before padding: 5 data bytes give size 5 but take 6 in the file. An enclosing chunk
    // counts the pad, so ascend from inner chunks first.
    const std::uint64_t nDataSize = m_nPosition - chunk.dwDataOffset;
    bool bComplete = true;
    if (nDataSize % 2 != 0) {
        const std::uint8_t nPad = 0;
        bComplete = WriteAll(&nPad, 1);
    }
    const auto nSize = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(nDataSize, std::numeric_limits<std::uint32_t>::max()));
    // WriteSize stands first so that a failed pad byte cannot short-circuit it.
    return WriteSize(chunk, nSize) && bComplete;
}

bool CRiffWriter::UpdateSize(MmCkInfo& chunk) {
    if (!m_pFile || m_nPosition < chunk.dwDataOffset) {
        return false;
    }
    return WriteSize(
        chunk, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                   m_nPosition - chunk.dwDataOffset, std::numeric_limits<std::uint32_t>::max())));
}

bool CRiffWriter::WriteSize(MmCkInfo& chunk, std::uint32_t nSize) {
    if (nSize == chunk.cksize) {
        return true;
    }
    std::uint8_t field[4];
    Put32(field, nSize);
    // The size field is the four bytes just before the data. cksize changes only after success, so
    // a later call tries again.
    if (!m_pFile->WriteAt(chunk.dwDataOffset - 4, field, sizeof field)) {
        m_bFailed = true;
        return false;
    }
    chunk.cksize = nSize;
    return true;
}

bool CRiffWriter::Remove() {
    if (!m_pFile) {
        return false;
    }
    const bool bRemoved = m_pFile->Remove();
    // With the pointer gone, the destructor's Close leaves the file alone.
    m_pFile.reset();
    return bRemoved;
}

bool CRiffWriter::Close() {
    if (!m_pFile) {
        return !m_bFailed;
    }
    const bool bClosed = m_pFile->Close();
    m_pFile.reset();
    return bClosed && !m_bFailed;
}

}  // namespace velmarik
