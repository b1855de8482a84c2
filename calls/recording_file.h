// What a call's record says of its recording: whether the recorder has closed the WAV file yet,
// and the file's length in seconds and bytes and its SHA-256 once it has.
#pragma once

#include <cstdint>
#include <string>

namespace velmarik::calls {

struct RecordingFacts {
    double dSeconds = 0;  // the data chunk at the format's byte rate; 0 when not a WAV file
    std::int64_t nBytes = 0;
    std::string strSha256;  // empty when the file cannot be read
};

// Blocks for the file's reads. Any thread.
RecordingFacts ReadRecordingFacts(const std::string& strPath);

// True once no descriptor of this process is open on the file (the recorder runs in-process and
// closes it when the recording is final) and its RIFF sizes agree with its length; also true
// for a file that is gone (nothing more will come). Blocks for a look through /proc/self/fd.
bool IsRecordingClosed(const std::string& strPath);

}  // namespace velmarik::calls
