// The call recorder of the control over the fake sound input, with real files: the WAV layout, the
// busy rule, the route commands, the failures and the window's destruction mid-recording.
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "base/linux/unique_fd.h"
#include "recorder_fixture.h"

namespace velmarik {
namespace {

using testing::ExpectedWav;
using testing::PatternSamples;
using testing::ReadFile;
using Texts = std::vector<std::string>;

// Drives the control's recorder through whole recordings and checks what comes out of it: the file
// on disk, the message boxes, the route commands written to the adapter and the diagnostic lines.
// The fake input hands back filled buffers as window messages, and the control writes samples to
// the file as it handles them, so a test decides by dispatching or holding back messages which
// state it looks at. A recording ends in two steps: the stop returns the buffers still out, then
// the device's close is handled and the control is idle again. The Take calls empty what they
// return, so a test often calls one early to drop the output of the start.
constexpr const char* ROUTE_OFF = "00 03 00 FF FF FF FF FF FF";
constexpr const char* BUSY = "control: Is recording or playing...!";
constexpr const char* NO_DATA = "module: Time is too short, there is no data!";

class Recorder : public testing::CRecorderFixture {};

// ---- the file ----

struct LayoutCase {
    const char* name;
    std::size_t nSamples;
};

class RecorderLayout : public testing::CRecorderFixture,
                       public ::testing::WithParamInterface<LayoutCase> {};

// The samples follow a 46-byte header, and an odd count gets one pad byte. So 511 samples give 46
// + 511 + 1 = 558 bytes, the same size as 512 samples; the comparison with ExpectedWav tells the
// two apart.
TEST_P(RecorderLayout, FileHoldsTheSamplesInTheWaveLayout) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "a.wav", 1), 1);
    Record(GetParam().nSamples);
    StopAndFinish();
    const auto file = ReadFile(InRecordDir("a.wav"));
    ASSERT_TRUE(file);
    const std::size_t nPad = GetParam().nSamples % 2;
    EXPECT_EQ(file->size(), 46 + GetParam().nSamples + nPad);
    EXPECT_EQ(*file, ExpectedWav(PatternSamples(0, GetParam().nSamples)));
    EXPECT_EQ(TakeMessageBoxes(), Texts{});
}

// The counts lie on both sides of the 512-sample buffer and of the odd and even rule. 16001
// samples fill 31 buffers and leave 129 in the next, which comes back only at the stop.
const LayoutCase LAYOUTS[] = {
    {"OneSample", 1},
    {"TwoSamples", 2},
    {"OddWithinTheFirstBuffer", 511},
    {"OneFullBuffer", 512},
    {"OddJustAfterABuffer", 513},
    {"EvenAcrossBuffers", 1000},
    {"OddAcrossManyBuffers", 16001},
};

INSTANTIATE_TEST_SUITE_P(Sizes, RecorderLayout, ::testing::ValuesIn(LAYOUTS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Recorder, SoxiReadsTheFileAsTheHeaderSays) {
    Init(false);
    ASSERT_EQ(ctrl.StartRecordFile(0, "soxi.wav", 3), 1);
    Record(16001);
    StopAndFinish();
    const auto info = testing::RunSoxi(InRecordDir("soxi.wav"));
    // An empty result is taken to mean that the tool is missing, which skips the test instead of
    // failing it.
    if (!info) {
        GTEST_SKIP() << "soxi is not installed";
    }
    // The odd count shows that the pad byte is not taken for a sample: soxi must say 16001, not
    // 16002.
    EXPECT_EQ(*info, (testing::SoxiInfo{"16000", "1", "8", "Unsigned Integer PCM", "16001"}));
}

TEST_F(Recorder, StopBeforeAnyByteLeavesTheEmptyFileAndTheNotice) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "empty.wav", 1), 1);
    StopAndFinish();
    const auto file = ReadFile(InRecordDir("empty.wav"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 46u);
    // With no samples the file is the bare header, its sizes describing no data.
    EXPECT_EQ(*file, ExpectedWav({}));
    EXPECT_EQ(TakeMessageBoxes(), Texts{NO_DATA});
    // The short recording must leave no state behind: the next start works and brings no second
    // notice.
    EXPECT_EQ(ctrl.StartRecordFile(0, "next.wav", 1), 1);
    EXPECT_EQ(TakeMessageBoxes(), Texts{});
}

TEST_F(Recorder, ExistingFileIsReplaced) {
    Init();
    std::filesystem::create_directories(RecordDir());
    // The old file is much longer than the new one, which takes 46 + 300 = 346 bytes. If the start
    // did not cut it off, the 0xEE bytes behind the new data would break the comparison.
    testing::WriteFile(InRecordDir("old.wav"), std::vector<std::uint8_t>(100000, 0xEE));
    ASSERT_EQ(ctrl.StartRecordFile(0, "old.wav", 3), 1);
    Record(300);
    StopAndFinish();
    EXPECT_EQ(*ReadFile(InRecordDir("old.wav")), ExpectedWav(PatternSamples(0, 300)));
}

TEST_F(Recorder, FileIsHeldExclusivelyWhileItIsWritten) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "held.wav", 3), 1);
    // A flock belongs to the open file description, so this second open in the same process
    // conflicts with the recorder's lock just as another program would. A read-only descriptor is
    // enough for an exclusive flock.
    const CUniqueFd other(::open(InRecordDir("held.wav").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(other.IsValid());
    // LOCK_NB turns a held lock into an immediate error; without it the test would wait here for
    // itself.
    EXPECT_NE(::flock(other.Get(), LOCK_EX | LOCK_NB), 0);
    StopAndFinish();
    EXPECT_EQ(::flock(other.Get(), LOCK_EX | LOCK_NB), 0);
}

TEST_F(Recorder, SamplesReachTheFileAsEachBufferComesBack) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "live.wav", 1), 1);
    // Whole buffers only, so no sample is left waiting in the device: three of them must all be in
    // the file before any stop.
    Record(RECORD_BUFFER_SIZE * 3);
    // Still recording: a host that died now would leave these samples behind the header.
    const auto file = ReadFile(InRecordDir("live.wav"));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 46u + RECORD_BUFFER_SIZE * 3);
    EXPECT_EQ(std::vector<std::uint8_t>(file->begin() + 46, file->end()),
              PatternSamples(0, RECORD_BUFFER_SIZE * 3));
    StopAndFinish();
}

// ---- paths ----

struct PathCase {
    const char* name;
    bool bInit;
    std::string strName;     // "@" stands for the scratch directory
    std::string strWritten;  // likewise
};

class RecorderPath : public testing::CRecorderFixture,
                     public ::testing::WithParamInterface<PathCase> {
  protected:
    std::string Expand(const std::string& strText) const {
        std::string strExpanded = strText;
        // Only the first @ is replaced. Names without one, the empty name included, reach the
        // control unchanged.
        if (const std::size_t nAt = strExpanded.find('@'); nAt != std::string::npos) {
            strExpanded.replace(nAt, 1, std::filesystem::current_path().string());
        }
        return strExpanded;
    }
};

TEST_P(RecorderPath, RecordingGoesWhereTheNameSays) {
    // The rows without Init record before the control was initialized and must still land in the
    // same directory.
    if (GetParam().bInit) {
        Init(false);
    }
    // The recorder makes its own record directory but no other, so the target of the full path has
    // to exist beforehand.
    std::filesystem::create_directory("elsewhere");
    ASSERT_EQ(ctrl.StartRecordFile(0, Expand(GetParam().strName), 3), 1);
    Record(10);
    StopAndFinish();
    // The result of ReadFile is compared without being dereferenced, so a missing file shows up as
    // a failed expectation and not as a crash.
    EXPECT_EQ(ReadFile(Expand(GetParam().strWritten)), ExpectedWav(PatternSamples(0, 10)));
    EXPECT_TRUE(std::filesystem::is_directory(RecordDir())) << "made on every start";
}

const PathCase PATHS[] = {
    {"EmptyNameIsSoundWav", true, "", "@/Record/sound.wav"},
    {"NameGetsNoExtension", true, "call1", "@/Record/call1"},
    {"FullPathIsUsedUnchanged", true, "@/elsewhere/x.wav", "@/elsewhere/x.wav"},
    {"BeforeInitUnderTheDirectoryInitWouldSet", false, "early.wav", "@/Record/early.wav"},
    {"BeforeInitEmptyName", false, "", "@/Record/sound.wav"},
};

INSTANTIATE_TEST_SUITE_P(Names, RecorderPath, ::testing::ValuesIn(PATHS),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the busy rule ----

TEST_F(Recorder, SecondStartIsRefusedAndLeavesTheFirstRecordingAlone) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "first.wav", 1), 1);
    // Drops the route command of the first start, so that the check after the refusal sees only
    // what the second one would have written.
    TakeWrites();
    // 700 samples leave the second buffer partly filled, so the refused start comes in the middle
    // of a buffer. The 300 that follow must join on without a gap.
    Record(700);
    // Line, name and type all differ from the running recording. Type 0 would have its own route
    // command, so a start that got too far would show in the writes or as second.wav.
    EXPECT_EQ(ctrl.StartRecordFile(1, "second.wav", 0), 0);
    EXPECT_EQ(TakeMessageBoxes(), Texts{BUSY});
    EXPECT_EQ(TakeWrites(), Texts{});
    Record(300);
    StopAndFinish();
    EXPECT_EQ(*ReadFile(InRecordDir("first.wav")), ExpectedWav(PatternSamples(0, 1000)));
    EXPECT_FALSE(ReadFile(InRecordDir("second.wav")));
}

TEST_F(Recorder, StartIsRefusedAfterTheStopUntilTheCloseIsHandled) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "a.wav", 1), 1);
    Record(100);
    // Read before the stop, since the stop empties the device: each buffer queued now must come
    // back as one data message.
    const std::size_t nQueued = audio.State().nQueued;
    ASSERT_EQ(ctrl.StopRecord(0), 1);
    // One message at a time: the partly filled buffer, every empty one, then the close.
    Texts seen;
    // Handling a message may queue another, so messages are taken until a round brings none.
    for (auto messages = site.window.Take(); !messages.empty(); messages = site.window.Take()) {
        for (const WindowMessage& message : messages) {
            // The start is tried before each message is handled, so even the last attempt, just
            // ahead of the close, must be refused.
            EXPECT_EQ(ctrl.StartRecordFile(0, "b.wav", 1), 0) << "before " << seen.size();
            ctrl.WindowProc(message);
            seen.push_back(message.nCode == MSG_WIM_CLOSE ? "close" : "data");
        }
    }
    Texts expected(nQueued, "data");
    expected.push_back("close");
    EXPECT_EQ(seen, expected);
    // One box for each refused start: one per buffer and one more before the close.
    EXPECT_EQ(TakeMessageBoxes(), Texts(nQueued + 1, BUSY));
    EXPECT_EQ(ctrl.StartRecordFile(0, "b.wav", 1), 1);
}

// While the control's thread is held up, the device goes on filling the buffers queued in it:
// they must hold more than the longest hold-up the control makes itself.
TEST_F(Recorder, QueuesAtLeastTenSecondsOfAudio) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "q.wav", 1), 1);
    // Ten seconds are 160000 samples, or 312.5 buffers of 512, so at least 313 must be queued.
    EXPECT_GE(audio.State().nQueued * RECORD_BUFFER_SIZE, 10u * 16000);
    // None handled meanwhile: all of it is captured, none lost.
    EXPECT_EQ(audio.Deliver(10 * 16000), 10u * 16000);
    // A device that ran out of queued buffers would count the samples it had to drop here.
    EXPECT_EQ(audio.State().nSamplesLost, 0u);
    StopAndFinish();
    EXPECT_EQ(*ReadFile(InRecordDir("q.wav")), ExpectedWav(PatternSamples(0, 10 * 16000)));
}

// The stop sends back the partly filled buffer behind the full ones whose messages are still
// queued: the file waits for every one of them.
class RecorderStopPending : public testing::CRecorderFixture,
                            public ::testing::WithParamInterface<int> {};

TEST_P(RecorderStopPending, StopKeepsEveryBufferStillOut) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "p.wav", 1), 1);
    Record(1000);
    // Record has handled the first buffer and left 488 samples in the second. With the parameter
    // 1, Deliver adds 612: they complete the second and third buffers, whose messages stay queued,
    // and leave 76 samples in the fourth. The file must hold 1000 + 612 = 1612.
    const std::size_t nPending = RECORD_BUFFER_SIZE * static_cast<std::size_t>(GetParam()) + 100;
    audio.Deliver(nPending);
    StopAndFinish();
    EXPECT_EQ(*ReadFile(InRecordDir("p.wav")), ExpectedWav(PatternSamples(0, 1000 + nPending)));
    EXPECT_EQ(TakeMessageBoxes(), Texts{});
}

INSTANTIATE_TEST_SUITE_P(Buffers, RecorderStopPending, ::testing::Values(1, 2),
                         [](const auto& info) {
                             return std::to_string(info.param) + "FullBuffersPending";
                         });

// ---- StopRecord ----

TEST_F(Recorder, StopWithoutARecordingSucceeds) {
    Init();
    EXPECT_EQ(ctrl.StopRecord(0), 1);
    EXPECT_EQ(ctrl.StopRecord(8), 1);
    EXPECT_EQ(TakeWrites(), Texts{});
}

TEST_F(Recorder, StopForAnotherLineIsRefusedAndTheRecordingGoesOn) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "a.wav", 1), 1);
    TakeWrites();
    Record(600);
    // The refusal must have no effect on the device: the 400 samples recorded afterwards complete
    // the 1000 in the file.
    EXPECT_EQ(ctrl.StopRecord(1), 0);
    EXPECT_EQ(ctrl.StopRecord(-1), 0);
    EXPECT_EQ(TakeWrites(), Texts{});
    Record(400);
    StopAndFinish();
    EXPECT_EQ(*ReadFile(InRecordDir("a.wav")), ExpectedWav(PatternSamples(0, 1000)));
}

TEST_F(Recorder, FailedResetAtTheStopLetsTheNextBufferFinalizeTheFile) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "a.wav", 1), 1);
    TakeWrites();
    Record(300);
    // With the reset failing, the device keeps its buffers, so the stop cannot collect what was
    // captured.
    audio.SetResetResult(MMR_ERROR);
    EXPECT_EQ(ctrl.StopRecord(0), 0);
    // The route goes off although the stop reports failure; the later, successful reset must not
    // send the command again.
    EXPECT_EQ(TakeWrites(), Texts{ROUTE_OFF});
    // Set back before more samples arrive, because the control retries the reset when it handles
    // the next buffer.
    audio.SetResetResult(MMR_NOERROR);
    // Fills the first buffer, which comes back, asks for the reset again and gets the rest back.
    Record(RECORD_BUFFER_SIZE - 300);
    // The 300 samples from before the failed stop and the 212 after it make up one full buffer,
    // and all 512 belong to the file. Nothing beyond that buffer may follow.
    EXPECT_EQ(*ReadFile(InRecordDir("a.wav")), ExpectedWav(PatternSamples(0, RECORD_BUFFER_SIZE)));
    DispatchAll();
    EXPECT_FALSE(ctrl.IsRecording());
    EXPECT_EQ(TakeWrites(), Texts{}) << "one route-off only";
    EXPECT_EQ(ctrl.StartRecordFile(0, "b.wav", 1), 1);
}

TEST_F(Recorder, RepeatedStopSendsOneRouteOff) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "a.wav", 1), 1);
    TakeWrites();
    EXPECT_EQ(ctrl.StopRecord(0), 1);
    // The second stop comes before any message is handled, while the first is still being
    // completed. It counts as a success but must not write again.
    EXPECT_EQ(ctrl.StopRecord(0), 1);
    DispatchAll();
    EXPECT_EQ(TakeWrites(), Texts{ROUTE_OFF});
}

// ---- route commands ----

struct RouteCase {
    const char* name;
    bool bAdapter;
    std::int32_t lAudioDeviceID;
    std::int16_t nType;
    Texts startWrites;
    Texts stopWrites;
};

class RecorderRoute : public testing::CRecorderFixture,
                      public ::testing::WithParamInterface<RouteCase> {};

// The route commands depend on line and type, but the capture does not: in each row the same 100
// samples must reach the file, with or without an adapter.
TEST_P(RecorderRoute, StartSwitchesByTypeAndStopSwitchesOff) {
    Init(GetParam().bAdapter);
    ASSERT_EQ(ctrl.StartRecordFile(GetParam().lAudioDeviceID, "r.wav", GetParam().nType), 1);
    EXPECT_EQ(TakeWrites(), GetParam().startWrites);
    Record(100);
    StopAndFinish(GetParam().lAudioDeviceID);
    EXPECT_EQ(TakeWrites(), GetParam().stopWrites);
    EXPECT_EQ(*ReadFile(InRecordDir("r.wav")), ExpectedWav(PatternSamples(0, 100)));
}

// For types 0, 1 and 2 the third byte of the start command is 01, 40 and 10. Other types send
// nothing at the start, yet the stop still switches the route off, since it goes by the line's
// adapter and not by the type. A line without an adapter gets no command at either end.
const RouteCase ROUTES[] = {
    {"Voip", true, 0, 0, {"00 03 01 FF FF FF FF FF FF"}, {ROUTE_OFF}},
    {"TalkRecording", true, 0, 1, {"00 03 40 FF FF FF FF FF FF"}, {ROUTE_OFF}},
    {"MessageRecording", true, 0, 2, {"00 03 10 FF FF FF FF FF FF"}, {ROUTE_OFF}},
    {"TypeThreeRecordsWithoutRoute", true, 0, 3, {}, {ROUTE_OFF}},
    {"NegativeTypeRecordsWithoutRoute", true, 0, -1, {}, {ROUTE_OFF}},
    {"LineWithoutAdapter", true, 1, 1, {}, {}},
    {"NoAdapterAtAll", false, 0, 1, {}, {}},
    {"LineEight", true, 8, 1, {}, {}},
    {"NegativeLine", true, -1, 0, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Types, RecorderRoute, ::testing::ValuesIn(ROUTES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- failures ----

struct UncreatableCase {
    const char* name;
    // Taken beneath the record directory unless it starts with a slash.
    std::string strName;
    // Something in the record directory by that name before the start.
    enum { Nothing, Directory, FileHeldByAnotherProgram, Fifo, Socket } existing;
    std::string strWhy;  // the end of the diagnostic line
};

class RecorderUncreatableFile : public testing::CRecorderFixture,
                                public ::testing::WithParamInterface<UncreatableCase> {};

// The file is created only after the device was opened and started, so a failure here has a device
// to close. That is why the control stays busy after the failed start until the close message is
// handled, and only then accepts another recording.
TEST_P(RecorderUncreatableFile, StartFailsWithoutAMessageAndEndsIdleAtTheClose) {
    Init();
    const std::string strName = GetParam().strName;
    // Declared outside the branches so that the lock or the bound socket lasts until the end of
    // the test.
    CUniqueFd holder;
    if (GetParam().existing == UncreatableCase::Directory) {
        std::filesystem::create_directories(InRecordDir(strName));
    } else if (GetParam().existing == UncreatableCase::FileHeldByAnotherProgram) {
        std::filesystem::create_directories(RecordDir());
        testing::WriteFile(InRecordDir(strName), {1, 2, 3});
        // The lock is taken through a descriptor of its own, which makes it a foreign one for the
        // recorder.
        holder = CUniqueFd(::open(InRecordDir(strName).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);
    } else if (GetParam().existing == UncreatableCase::Fifo) {
        std::filesystem::create_directories(RecordDir());
        ASSERT_EQ(::mkfifo(InRecordDir(strName).c_str(), 0666), 0);
    } else if (GetParam().existing == UncreatableCase::Socket) {
        std::filesystem::create_directories(RecordDir());
        holder = CUniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string strSocket = InRecordDir(strName);
        // sun_path is a fixed array and the path is copied with its terminating null, so the
        // length must be strictly smaller than the array.
        ASSERT_LT(strSocket.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, strSocket.c_str(), strSocket.size() + 1);
        // Binding the address creates the socket's node in the record directory, under the name
        // that the start will ask for.
        ASSERT_EQ(::bind(holder.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    // Refused at once: an open that waited for a FIFO's reader would never return here.
    EXPECT_EQ(ctrl.StartRecordFile(0, strName, 1), 0);
    EXPECT_EQ(TakeMessageBoxes(), Texts{});
    // The diagnostic names the full path: a relative name is shown beneath the record directory,
    // an absolute one as it was given.
    const std::string strShown = strName.starts_with("/") ? strName : InRecordDir(strName);
    EXPECT_EQ(audio.TakeDiagnostics(),
              Texts{"cannot record into \"" + strShown + "\": " + GetParam().strWhy});
    EXPECT_EQ(TakeWrites(), Texts{}) << "no route command";
    EXPECT_TRUE(std::filesystem::is_directory(RecordDir()));
    // /dev/null exists whatever the recorder does, and the other kinds were put there by the test,
    // so only the remaining rows can show that the failed start left nothing behind.
    if (GetParam().existing == UncreatableCase::Nothing && strName != "/dev/null") {
        const std::filesystem::path path(strName);
        EXPECT_FALSE(std::filesystem::exists(
            path.is_absolute() ? path : std::filesystem::path(InRecordDir(strName))));
        EXPECT_FALSE(std::filesystem::exists(InRecordDir("nosub"))) << "no directory is made";
    }
    EXPECT_TRUE(ctrl.IsRecording()) << "busy until the device's close is handled";
    EXPECT_EQ(ctrl.StartRecordFile(0, "other.wav", 1), 0);
    EXPECT_EQ(TakeMessageBoxes(), Texts{BUSY});
    DispatchAll();
    EXPECT_FALSE(ctrl.IsRecording());
    EXPECT_FALSE(audio.State().bOpen);
    EXPECT_EQ(TakeMessageBoxes(), Texts{});
    ASSERT_EQ(ctrl.StartRecordFile(0, "other.wav", 1), 1);
}

// The long path has 5 + 255 = 260 characters, one more than allowed. Its last component stays
// within the 255 bytes that Linux file systems commonly permit, so the refusal must come from the
// recorder's own limit and not from the kernel.
const UncreatableCase UNCREATABLE[] = {
    {"MissingSubdirectory", "nosub/x.wav", UncreatableCase::Nothing, "No such file or directory"},
    {"PathOver259Characters", "/tmp/" + std::string(255, 'x'), UncreatableCase::Nothing,
     "the path is longer than 259 characters"},
    {"NameOfADirectory", "dir.wav", UncreatableCase::Directory, "not a regular file"},
    {"HeldByAnotherProgram", "held.wav", UncreatableCase::FileHeldByAnotherProgram,
     "held by another program"},
    {"NameOfAFifo", "fifo.wav", UncreatableCase::Fifo, "not a regular file"},
    {"NameOfASocket", "socket.wav", UncreatableCase::Socket, "not a regular file"},
    {"DevNull", "/dev/null", UncreatableCase::Nothing, "not a regular file"},
};

INSTANTIATE_TEST_SUITE_P(Files, RecorderUncreatableFile, ::testing::ValuesIn(UNCREATABLE),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Recorder, FileHeldByAnotherProgramKeepsItsContents) {
    Init();
    std::filesystem::create_directories(RecordDir());
    testing::WriteFile(InRecordDir("held.wav"), {1, 2, 3});
    const CUniqueFd holder(::open(InRecordDir("held.wav").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);
    EXPECT_EQ(ctrl.StartRecordFile(0, "held.wav", 1), 0);
    // The lock has to be obtained before the file is cut to zero length. An open that truncated
    // first would have destroyed these three bytes even though the start is refused.
    EXPECT_EQ(*ReadFile(InRecordDir("held.wav")), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(Recorder, PathOfExactly259CharactersWorks) {
    Init(false);
    const std::string strDir = m_dir.Path() + "/";
    // Pads the name until the whole path has 259 characters: with a directory part of 21, the name
    // gets 238. The scratch path has to be shorter than the limit, or the subtraction would wrap
    // around.
    const std::string strPath = strDir + std::string(259 - strDir.size(), 'y');
    ASSERT_EQ(strPath.size(), 259u);
    ASSERT_EQ(ctrl.StartRecordFile(0, strPath, 1), 1);
    StopAndFinish();
    EXPECT_EQ(ReadFile(strPath), ExpectedWav({}));
}

TEST_F(Recorder, SoundInputThatDoesNotOpenGivesTheWarning) {
    Init();
    audio.SetOpenResult(MMR_NODRIVER);
    EXPECT_EQ(ctrl.StartRecordFile(0, "a.wav", 1), 0);
    EXPECT_EQ(TakeMessageBoxes(), Texts{"module: (beep) Audio can not be open!"});
    EXPECT_EQ(TakeWrites(), Texts{});
    // The device never opened, so no close message is to come: the control is idle at once, and
    // the next start works without dispatching anything.
    EXPECT_FALSE(ctrl.IsRecording());
    EXPECT_FALSE(ReadFile(InRecordDir("a.wav")));
    audio.SetOpenResult(MMR_NOERROR);
    EXPECT_EQ(ctrl.StartRecordFile(0, "a.wav", 1), 1);
}

TEST_F(Recorder, CaptureThatDoesNotStartFailsQuietlyAndEndsIdle) {
    Init();
    // Here the open succeeds and only the start of the capture fails. The device must be closed
    // again, which leaves the control busy until the close is handled.
    audio.SetStartResult(MMR_ERROR);
    EXPECT_EQ(ctrl.StartRecordFile(0, "a.wav", 1), 0);
    EXPECT_EQ(TakeMessageBoxes(), Texts{});
    EXPECT_EQ(TakeWrites(), Texts{});
    EXPECT_FALSE(ReadFile(InRecordDir("a.wav"))) << "the file comes after the start";
    EXPECT_TRUE(ctrl.IsRecording());
    DispatchAll();
    EXPECT_FALSE(ctrl.IsRecording());
    audio.SetStartResult(MMR_NOERROR);
    EXPECT_EQ(ctrl.StartRecordFile(0, "a.wav", 1), 1);
}

// ---- the disk full ----

// A file size limit for the process, and SIGXFSZ ignored so that a write past it fails instead.
class CFileSizeLimit {
  public:
    // Both settings hold for the whole process, so an object of this class should cover only the
    // recording under test. IsSet tells whether the limit really took effect.
    explicit CFileSizeLimit(rlim_t nLimit) {
        // The default action of SIGXFSZ ends the process. When it is ignored, the write fails with
        // EFBIG, whose text is the "File too large" in the diagnostics.
        m_previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        // Only the soft limit is changed. The hard limit stays as it was, since an unprivileged
        // process could not raise it again afterwards.
        rlimit limit = m_previous;
        limit.rlim_cur = nLimit;
        m_bSet = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Puts the limit back before the signal handler, so no moment is left with the small limit and
    // the default action together.
    ~CFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        ::signal(SIGXFSZ, m_previousHandler);
    }
    bool IsSet() const { return m_bSet; }

  private:
    rlimit m_previous{};
    sighandler_t m_previousHandler = SIG_DFL;
    bool m_bSet = false;
};

struct DiskFullCase {
    const char* name;
    std::size_t nRoomForSamples;  // after the 46-byte header
    // The whole file, header included, once the recording has ended by itself.
    std::size_t nFileSize;
};

class RecorderDiskFull : public testing::CRecorderFixture,
                         public ::testing::WithParamInterface<DiskFullCase> {};

TEST_P(RecorderDiskFull, EndsTheRecordingWithWhatWasWrittenAndKeepsTheRouteUntilTheStop) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "full.wav", 1), 1);
    TakeWrites();
    {
        // With room for 1512 samples the limit is 46 + 1512 = 1558 bytes: two buffers fit, and the
        // third is cut off after 488 samples, which must be kept.
        const CFileSizeLimit limit(46 + GetParam().nRoomForSamples);
        ASSERT_TRUE(limit.IsSet());
        // Four buffers more than fit, so the write fails in each row without a stop from the host.
        Record(GetParam().nRoomForSamples + RECORD_BUFFER_SIZE * 4);
    }
    EXPECT_FALSE(ctrl.IsRecording()) << "closed, and back to Idle";
    EXPECT_EQ(TakeWrites(), Texts{}) << "the route stays as the host set it";
    // Samples were captured, even when none fitted: no "too short" box, the diagnostic says why.
    EXPECT_EQ(TakeMessageBoxes(), Texts{});
    EXPECT_EQ(audio.TakeDiagnostics(),
              Texts{"recording into \"" + InRecordDir("full.wav") + "\" ended: File too large"});
    EXPECT_EQ(ctrl.StopRecord(1), 1) << "no recording runs";
    EXPECT_EQ(TakeWrites(), Texts{});
    EXPECT_EQ(ctrl.StopRecord(0), 1);
    // The route-off comes only now, although the recording ended long before: its own line's stop
    // triggers it.
    EXPECT_EQ(TakeWrites(), Texts{ROUTE_OFF});
    EXPECT_EQ(ctrl.StopRecord(0), 1);
    EXPECT_EQ(TakeWrites(), Texts{}) << "once";
    const auto file = ReadFile(InRecordDir("full.wav"));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), GetParam().nFileSize);
    const std::size_t nSamples = GetParam().nRoomForSamples;
    // The sizes are written again after the failure; that only overwrites bytes inside the file,
    // which the limit allows. For 1558 bytes the RIFF size is 1550 and the data size 1512.
    EXPECT_EQ(testing::Le32At(*file, 4), file->size() - 8) << "the RIFF size fits the file";
    EXPECT_EQ(testing::Le32At(*file, 42), nSamples);
    EXPECT_EQ(std::vector<std::uint8_t>(file->begin() + 46, file->begin() + 46 + nSamples),
              PatternSamples(0, nSamples));
    EXPECT_EQ(ctrl.StartRecordFile(0, "next.wav", 1), 1);
}

// In the odd row 1513 samples end exactly at the limit of 1559 bytes. The pad byte is missing
// there, so the data size is 1513 and the RIFF size 1551, and neither counts a pad.
const DiskFullCase DISK_FULL[] = {
    {"WithinTheSecondBuffer", RECORD_BUFFER_SIZE + 1000, 46 + RECORD_BUFFER_SIZE + 1000},
    {"AtABufferBoundary", 2 * RECORD_BUFFER_SIZE, 46 + 2 * RECORD_BUFFER_SIZE},
    // No room is left for the pad byte: the sizes still describe the file as it is.
    {"OddWithNoRoomForThePad", RECORD_BUFFER_SIZE + 1001, 46 + RECORD_BUFFER_SIZE + 1001},
    {"NoRoomForAnySample", 0, 46},
    // Past the first update of the sizes in the header.
    {"AfterTheHeaderWasUpdated", 9000, 46 + 9000},
};

INSTANTIATE_TEST_SUITE_P(Limits, RecorderDiskFull, ::testing::ValuesIn(DISK_FULL),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Recorder, HeaderThatDoesNotFitCountsAsAFileThatCannotBeCreated) {
    Init();
    std::filesystem::create_directories(RecordDir());
    // An older file by that name, so the failure meets something that was there before the start.
    testing::WriteFile(InRecordDir("tiny.wav"), std::vector<std::uint8_t>(100, 0xEE));
    {
        // Twenty bytes cannot hold the 46-byte header, so the start fails before any sample is
        // captured into the file.
        const CFileSizeLimit limit(20);
        ASSERT_TRUE(limit.IsSet());
        EXPECT_EQ(ctrl.StartRecordFile(0, "tiny.wav", 1), 0);
    }
    EXPECT_EQ(TakeMessageBoxes(), Texts{});
    EXPECT_EQ(TakeWrites(), Texts{});
    EXPECT_EQ(audio.TakeDiagnostics(),
              Texts{"cannot record into \"" + InRecordDir("tiny.wav") + "\": File too large"});
    EXPECT_FALSE(std::filesystem::exists(InRecordDir("tiny.wav"))) << "no file that is no WAV";
    DispatchAll();
    EXPECT_FALSE(ctrl.IsRecording());
}

// ---- the window destroyed mid-recording ----

TEST_F(Recorder, DestroyedWhileRecordingKeepsEveryByteThatReachedTheControl) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "d.wav", 1), 1);
    TakeWrites();
    // Exactly two buffers, both handled, so what Deliver adds next begins a fresh buffer.
    Record(1024);
    // A full buffer whose message is still queued, and a partly filled one in the device.
    audio.Deliver(RECORD_BUFFER_SIZE + 188);
    const Millis before = site.clock.Now();
    DestroyWindow();
    // The destruction while recording waits exactly this long. The virtual clock makes the pause
    // measurable without the test having to sit through it.
    EXPECT_EQ(site.clock.Now() - before, Millis{500}) << "the pause on the virtual clock";
    EXPECT_FALSE(ctrl.IsRecording());
    EXPECT_FALSE(audio.State().bOpen);
    // Two handled buffers, one that is full but unhandled and 188 samples from the device: 1024 +
    // 512 + 188 = 1724. Losing either of the last two would shorten the file.
    EXPECT_EQ(*ReadFile(InRecordDir("d.wav")),
              ExpectedWav(PatternSamples(0, 1024 + RECORD_BUFFER_SIZE + 188)));
    EXPECT_EQ(TakeMessageBoxes(), Texts{});
    // Unlike a stop, the destruction sends no route-off.
    EXPECT_EQ(TakeWrites(), Texts{});

    // The same control must be usable with a new window, with nothing left over from the
    // interrupted recording.
    CreateWindow();
    EXPECT_EQ(ctrl.StartRecordFile(0, "again.wav", 1), 1);
    Record(5);
    StopAndFinish();
    EXPECT_EQ(*ReadFile(InRecordDir("again.wav")), ExpectedWav(PatternSamples(0, 5)));
}

TEST_F(Recorder, DestroyedWhileStoppingFinalizesTheFileOnce) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "d.wav", 1), 1);
    Record(600);
    ASSERT_EQ(ctrl.StopRecord(0), 1);  // its buffers are queued, not yet handled
    DestroyWindow();
    EXPECT_FALSE(ctrl.IsRecording());
    // 512 samples in a full buffer and 88 in a partly filled one: the destruction must bring in
    // what the stop had queued, and write the end of the file just once.
    EXPECT_EQ(*ReadFile(InRecordDir("d.wav")), ExpectedWav(PatternSamples(0, 600)));
}

TEST_F(Recorder, DestroyedAfterTheFileWasFinalizedLeavesItAlone) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "d.wav", 1), 1);
    Record(600);
    ASSERT_EQ(ctrl.StopRecord(0), 1);
    // Every buffer back: the file is complete, the close still to come.
    for (const WindowMessage& message : site.window.Take()) {
        // Only data messages are handed on. Leaving out the close holds the control between the
        // complete file and idle, the state in which the window is then destroyed.
        if (message.nCode == MSG_WIM_DATA) {
            ctrl.WindowProc(message);
        }
    }
    EXPECT_EQ(*ReadFile(InRecordDir("d.wav")), ExpectedWav(PatternSamples(0, 600)));
    DestroyWindow();
    EXPECT_FALSE(ctrl.IsRecording());
    // A second finalizing pass could add or overwrite bytes; the file must be identical before and
    // after.
    EXPECT_EQ(*ReadFile(InRecordDir("d.wav")), ExpectedWav(PatternSamples(0, 600)));
}

TEST_F(Recorder, DestroyedWhileIdleDoesNotPause) {
    Init();
    const Millis before = site.clock.Now();
    DestroyWindow();
    // The pause is only for a recording that still has buffers out; an idle control must not delay
    // the closing of the window.
    EXPECT_EQ(site.clock.Now(), before);
}

// ---- a control's thread held up ----

// What holds the control's thread up while the input goes on in real time.
struct HoldUpCase {
    const char* name;
    // Takes the base fixture because the derived one is declared further down, with this struct as
    // its parameter. The rows cast back down, which is valid since the test passes itself.
    std::function<void(testing::CRecorderFixture&)> holdUp;
    Millis minimum;  // at least this long
};

void PrintTo(const HoldUpCase& row, std::ostream* pStream) {
    *pStream << row.name;
}

class RealTimeRecorderHeldUp : public testing::CRecorderFixture,
                               public ::testing::WithParamInterface<HoldUpCase> {
  public:
    // The functions in the rows are not members of the fixture, so they reach the control, the
    // site and the adapter through these accessors.
    CVelmarikCtrl& Ctrl() { return ctrl; }
    testing::CTestSite& Site() { return site; }
    CFakeHidPlatform& Hid() { return hid; }
};

TEST_P(RealTimeRecorderHeldUp, EverySampleOfTheInputReachesTheFile) {
    // Set before the recording starts, so that the input goes on by the clock while the control's
    // thread handles no messages.
    audio.PlayInRealTime(site.clock);
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "held.wav", 1), 1);
    Record(0);
    const Millis start = site.clock.Now();
    GetParam().holdUp(*this);
    // Makes sure that the thread was really held up; a hold-up that returned early would prove
    // nothing about lost samples.
    EXPECT_GE(site.clock.Now() - start, GetParam().minimum);
    // Works through the buffers that piled up in the meantime, before the stop is asked for.
    DispatchAll();
    ASSERT_EQ(ctrl.StopRecord(0), 1);
    // The reset has stopped the input: what it captured and lost is final.
    const FakeWaveInState input = audio.State();
    DispatchAll();
    ASSERT_FALSE(ctrl.IsRecording());
    EXPECT_EQ(input.nSamplesLost, 0u);
    // The input delivers 512 samples every 32 ms.
    EXPECT_GE(input.nSamplesCaptured + 512,
              static_cast<std::uint64_t>(GetParam().minimum.count()) * 16);
    const auto file = ReadFile(InRecordDir("held.wav"));
    ASSERT_TRUE(file);
    // The expected length comes from the input's own count and not from the elapsed time, which
    // varies from run to run.
    EXPECT_EQ(*file, ExpectedWav(PatternSamples(0, input.nSamplesCaptured)));
}

// The longest row sleeps 9000 ms, or 144000 samples, which stays below the ten seconds of audio
// that the queue test demands.
const HoldUpCase HOLD_UPS[] = {
    {"DialOf45Digits",
     [](testing::CRecorderFixture& f) {
         EXPECT_EQ(static_cast<RealTimeRecorderHeldUp&>(f).Ctrl().Dial(0, std::string(45, '5')), 1);
     },
     Millis{4100}},
    {"SerialQueryWithoutReply",
     [](testing::CRecorderFixture& f) {
         std::string number;
         // The fake adapter gives no answer, so the call waits out its time limit and returns 0.
         EXPECT_EQ(static_cast<RealTimeRecorderHeldUp&>(f).Ctrl().GetSerialNo(0, number), 0);
     },
     Millis{2000}},
    {"HandlerThatSleeps",
     [](testing::CRecorderFixture& f) {
         auto& test = static_cast<RealTimeRecorderHeldUp&>(f);
         testing::CTestSite& site = test.Site();
         // The event handler runs in the control's thread, so its sleep keeps every later message
         // waiting, those of the sound buffers included.
         site.onEvent = [&site](const EventInfo&) { site.clock.SleepFor(Millis{9000}); };
         // The handset lifted: the notification's handler fires the event among the buffers.
         ASSERT_TRUE(test.Hid().InjectReport("/dev/hidraw0",
                                             {0, 2, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
         // The notification is queued among the buffers' messages, so messages are passed on in
         // order until the event has fired. The wait is limited, so a lost notification fails the
         // test instead of hanging it.
         while (site.events.empty()) {
             ASSERT_TRUE(site.window.WaitForQueued(1, Millis{1000}));
             for (const WindowMessage& message : site.window.Take()) {
                 test.Ctrl().WindowProc(message);
             }
         }
         // Removed again so that a later event does not sleep once more.
         site.onEvent = nullptr;
     },
     Millis{9000}},
};

INSTANTIATE_TEST_SUITE_P(Hosts, RealTimeRecorderHeldUp, ::testing::ValuesIn(HOLD_UPS),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a crash ----

// Nothing is finalized: the file as a host that died now would leave it.
TEST_F(Recorder, AnUnfinishedFileIsReadableUpToTheLastSecond) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "crash.wav", 1), 1);
    // The counts add up: the file is looked at after 5120, 20480 and 56320 samples, with the
    // recording running all the time.
    for (const std::size_t nSamples : {512u * 10, 512u * 30, 512u * 70}) {
        Record(nSamples);
        const auto file = ReadFile(InRecordDir("crash.wav"));
        ASSERT_TRUE(file);
        const std::size_t nWritten = file->size() - 46;
        const std::uint32_t nData = testing::Le32At(*file, 42);
        // The header may lag behind the data but must not promise more than is there, or a reader
        // would run past the end of the file.
        EXPECT_LE(nData, nWritten);
        EXPECT_GE(nData + 16000, nWritten) << "within one second";
        // 38 is the 46-byte header less the 8 bytes in front of what the RIFF size counts. Both
        // sizes must agree even in a file that was never finished.
        EXPECT_EQ(testing::Le32At(*file, 4), 38 + nData);
    }
    // Both are read before the stop, because finishing the file brings the header up to date and
    // would hide the state that is being tested.
    const auto info = testing::RunSoxi(InRecordDir("crash.wav"));
    const auto file = ReadFile(InRecordDir("crash.wav"));
    StopAndFinish();
    EXPECT_EQ(*ReadFile(InRecordDir("crash.wav")),
              ExpectedWav(PatternSamples(0, 512 * (10 + 30 + 70))))
        << "the finished file as ever";
    // The skip comes last, so the checks that need no tool have run by then.
    if (!info) {
        GTEST_SKIP() << "soxi is not installed";
    }
    // soxi goes by the size in the header, which may be less than the samples already on disk.
    EXPECT_EQ(info->strSamples, std::to_string(testing::Le32At(*file, 42)));
}

// ---- the record directory ----

TEST_F(Recorder, RecordDirectoryThatIsAFileGivesOneDiagnostic) {
    Init();
    // An ordinary file takes the directory's place, so opening a name beneath it fails with
    // ENOTDIR. The diagnostic must give that reason once.
    testing::WriteFile(RecordDir(), {1});
    EXPECT_EQ(ctrl.StartRecordFile(0, "x.wav", 1), 0);
    EXPECT_EQ(TakeMessageBoxes(), Texts{});
    EXPECT_EQ(TakeWrites(), Texts{});
    EXPECT_EQ(audio.TakeDiagnostics(),
              Texts{"cannot record into \"" + InRecordDir("x.wav") + "\": Not a directory"});
}

// The record directory's parent is missing: the files of a platform that lives in memory.
TEST(RecorderDirectory, MissingDirectoryThatCannotBeMadeIsTheReasonGiven) {
    // Built by hand and not through the fixture, because this platform keeps its files in memory,
    // where no directory exists until the test adds one.
    testing::CTestSite site;
    CFakeHidPlatform hid{site.clock};
    CFakeRecorderPlatform audio;
    CVelmarikCtrl ctrl{site, hid, audio};
    // Without the fixture, the test has to send the create message itself before it uses the
    // control, and the destroy message at the end.
    ASSERT_EQ(ctrl.WindowProc(WindowMessage{MSG_CREATE, 0, 0, {}}), 0);
    const std::string strDir = std::string(ctrl.RecordDir().empty() ? "" : "") +
                               std::filesystem::current_path().string() + "/Record";
    EXPECT_EQ(ctrl.StartRecordFile(0, "x.wav", 1), 0);
    EXPECT_EQ(site.messageBoxes, Texts{});
    EXPECT_EQ(audio.TakeDiagnostics(),
              Texts{"cannot record into \"" + strDir + "/x.wav\": the record directory \"" +
                    strDir + "\" cannot be created: No such file or directory"});
    // A full path elsewhere still records, with nothing to say.
    audio.MemoryFiles()->AddDirectories("/elsewhere");
    // The failed start left the device's close in the queue; until it is handled, the next start
    // would be refused as busy.
    for (auto messages = site.window.Take(); !messages.empty(); messages = site.window.Take()) {
        for (const WindowMessage& message : messages) {
            ctrl.WindowProc(message);
        }
    }
    EXPECT_EQ(ctrl.StartRecordFile(0, "/elsewhere/x.wav", 1), 1);
    // The record directory still cannot be made, but that is no reason to complain when the file
    // goes elsewhere.
    EXPECT_EQ(audio.TakeDiagnostics(), Texts{});
    ctrl.WindowProc(WindowMessage{MSG_DESTROY, 0, 0, {}});
}

TEST_F(Recorder, RecordDirectoryRemovedMidwayEndsTheRecordingLikeAFullDisk) {
    Init();
    ASSERT_EQ(ctrl.StartRecordFile(0, "gone.wav", 1), 1);
    TakeWrites();
    Record(2000);
    // Under POSIX, removing a file that is open leaves the descriptor usable and later writes
    // succeed. The recorder therefore has to notice the removal by itself, as no write will report
    // it.
    std::filesystem::remove_all(RecordDir());
    // One more second of audio must be enough for the removal to be noticed.
    Record(16000);
    EXPECT_FALSE(ctrl.IsRecording());
    EXPECT_EQ(TakeWrites(), Texts{}) << "the route stays as the host set it";
    EXPECT_EQ(TakeMessageBoxes(), Texts{});
    EXPECT_EQ(audio.TakeDiagnostics(), Texts{"recording into \"" + InRecordDir("gone.wav") +
                                             "\" ended: the file was removed"});
    EXPECT_EQ(ctrl.StopRecord(0), 1);
    EXPECT_EQ(TakeWrites(), Texts{ROUTE_OFF});
    EXPECT_EQ(ctrl.StartRecordFile(0, "again.wav", 1), 1) << "the directory is made again";
}

TEST_F(Recorder, AFileEndedRecordingKeepsItsRouteWhileAnotherLineRecordsUntilItsOwnStop) {
    Init();
    hid.PlugAdapter("/dev/hidraw1");
    ctrl.Init();
    DispatchAll();
    // Puts the device path in front of the bytes, since with two adapters the bytes alone do not
    // tell which line was switched.
    const auto takeWrites = [this] {
        Texts writes;
        for (const FakeWrite& write : hid.Writes()) {
            writes.push_back(write.strPath + " " + testing::HexBytes(write.bytes));
        }
        hid.ClearWrites();
        return writes;
    };
    takeWrites();
    ASSERT_EQ(ctrl.StartRecordFile(0, "gone.wav", 1), 1);
    Record(2000);
    std::filesystem::remove_all(RecordDir());
    Record(16000);
    ASSERT_FALSE(ctrl.IsRecording());
    audio.TakeDiagnostics();
    ASSERT_EQ(ctrl.StartRecordFile(1, "line1.wav", 2), 1);
    EXPECT_EQ(takeWrites(), (Texts{"/dev/hidraw0 00 03 40 FF FF FF FF FF FF",
                                   "/dev/hidraw1 00 03 10 FF FF FF FF FF FF"}));
    Record(1000);
    // Line 0's route goes off at its own stop, while line 1 records on.
    EXPECT_EQ(ctrl.StopRecord(0), 1);
    EXPECT_EQ(takeWrites(), Texts{"/dev/hidraw0 " + std::string(ROUTE_OFF)});
    EXPECT_TRUE(ctrl.IsRecording());
    EXPECT_EQ(ctrl.StopRecord(0), 0) << "line 1's recording is not line 0's";
    EXPECT_EQ(takeWrites(), Texts{}) << "once";
    StopAndFinish(1);
    EXPECT_EQ(takeWrites(), Texts{"/dev/hidraw1 " + std::string(ROUTE_OFF)});
    EXPECT_EQ(ctrl.StopRecord(0), 1);
    EXPECT_EQ(takeWrites(), Texts{});
}

// ---- a full file system ----

// A small tmpfs mounted over a scratch directory, where the test may mount (as root); unmounted
// with the fixture.
class RecorderTmpfs : public testing::CRecorderFixture {
  protected:
    std::string m_strMount;
    // Tells TearDown whether there is something to unmount, as it also runs after a skip in SetUp.
    bool m_bMounted = false;

    void SetUp() override {
        // Must come first, since it prepares the scratch directory that the mount point is made
        // in.
        testing::CRecorderFixture::SetUp();
        m_strMount = m_dir.Path() + "/small";
        std::filesystem::create_directory(m_strMount);
        // 64 KiB hold about four seconds of audio at 16000 bytes per second, so the file system
        // fills up quickly.
        m_bMounted = ::mount("tmpfs", m_strMount.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                             "size=64k,mode=0777") == 0;
        if (!m_bMounted) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
    }
    void TearDown() override {
        if (m_bMounted) {
            // The window goes first, so that a recording still running closes its file before the
            // file system is unmounted.
            DestroyWindow();
            ::umount2(m_strMount.c_str(), MNT_DETACH);
        }
        testing::CRecorderFixture::TearDown();
    }
    // Fills what is left of the file system.
    void FillUp() {
        const CUniqueFd fd(
            ::open((m_strMount + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        const std::vector<std::uint8_t> block(4096, 0);
        // Ends at the first write that stores nothing. A short write still counts as progress, so
        // the remainder below one block is used up as well.
        while (::write(fd.Get(), block.data(), block.size()) > 0) {
        }
    }
};

TEST_F(RecorderTmpfs, FullBeforeTheHeaderLeavesNoFileAndOneDiagnostic) {
    Init();
    FillUp();
    const std::string strPath = m_strMount + "/r.wav";
    EXPECT_EQ(ctrl.StartRecordFile(0, strPath, 1), 0);
    EXPECT_EQ(TakeMessageBoxes(), Texts{});
    EXPECT_EQ(TakeWrites(), Texts{});
    EXPECT_EQ(audio.TakeDiagnostics(),
              Texts{"cannot record into \"" + strPath + "\": No space left on device"});
    EXPECT_FALSE(std::filesystem::exists(strPath));
    DispatchAll();
    EXPECT_FALSE(ctrl.IsRecording());
}

// The name is a link that someone made to a file of theirs: the start that fails takes away
// neither, since the recorder made neither of them.
TEST_F(RecorderTmpfs, FullBeforeTheHeaderLeavesALinkNamedAndItsFile) {
    Init();
    const std::string strTarget = m_strMount + "/theirs.wav";
    const std::string strPath = m_strMount + "/r.wav";
    // The target and the link are made before the file system is filled, and the target is empty,
    // so the start has no content to free by truncating it.
    testing::WriteFile(strTarget, {});
    std::filesystem::create_symlink(strTarget, strPath);
    FillUp();
    EXPECT_EQ(ctrl.StartRecordFile(0, strPath, 1), 0);
    EXPECT_EQ(audio.TakeDiagnostics(),
              Texts{"cannot record into \"" + strPath + "\": No space left on device"});
    // The failed start clears away a file that it made itself, but a cleanup that went by the name
    // alone would remove this link.
    EXPECT_TRUE(std::filesystem::is_symlink(strPath));
    EXPECT_TRUE(std::filesystem::is_regular_file(strTarget));
    DispatchAll();
    EXPECT_FALSE(ctrl.IsRecording());
}

TEST_F(RecorderTmpfs, FullMidwayKeepsAValidFileAndTheRoute) {
    Init();
    const std::string strPath = m_strMount + "/r.wav";
    ASSERT_EQ(ctrl.StartRecordFile(0, strPath, 1), 1);
    TakeWrites();
    // Five seconds are 80000 samples, more than the 65536 bytes of the whole file system, so the
    // recording is bound to run out of space.
    Record(16000 * 5);
    EXPECT_FALSE(ctrl.IsRecording());
    EXPECT_EQ(TakeWrites(), Texts{});
    EXPECT_EQ(TakeMessageBoxes(), Texts{});
    EXPECT_EQ(audio.TakeDiagnostics(),
              Texts{"recording into \"" + strPath + "\" ended: No space left on device"});
    const auto file = ReadFile(strPath);
    ASSERT_TRUE(file);
    // Guards against a pass with an almost empty file: more than one second must have been written
    // before the space ran out.
    ASSERT_GT(file->size(), 46u + 16000);
    const std::uint32_t nData = testing::Le32At(*file, 42);
    // The exact length depends on the file system, so the check goes by the header: the data size,
    // plus the pad byte when it is odd, must account for the whole file.
    EXPECT_EQ(46 + nData + nData % 2, file->size());
    EXPECT_EQ(testing::Le32At(*file, 4), file->size() - 8);
    EXPECT_EQ(std::vector<std::uint8_t>(file->begin() + 46, file->begin() + 46 + nData),
              PatternSamples(0, nData));
    EXPECT_EQ(ctrl.StopRecord(0), 1);
    EXPECT_EQ(TakeWrites(), Texts{ROUTE_OFF});
}

// ---- a tone in real time ----

TEST_F(Recorder, RealTimeToneIsRecordedAtItsRateOnTheClock) {
    const SampleSource tone = MakeToneSource(440.0);
    // Source and real-time mode are set before the start, so the first sample of the recording is
    // number 0 of the tone.
    audio.SetSampleSource(tone);
    audio.PlayInRealTime(site.clock);
    Init(false);
    const Millis start = site.clock.Now();
    ASSERT_EQ(ctrl.StartRecordFile(0, "tone.wav", 3), 1);
    // At 32 ms a buffer, 1024 ms are 32 buffers.
    while (site.clock.Now() - start < Millis{1024}) {
        // Waits for at least one message, up to a second, so the loop does not spin and a stalled
        // input fails the test.
        ASSERT_TRUE(site.window.WaitForQueued(1, Millis{1000}));
        DispatchAll();
    }
    StopAndFinish();
    // 32 buffers of 512 samples are 16384. The tone is a function of the sample number, so the
    // expected data can be computed again here and compared byte by byte.
    std::vector<std::uint8_t> samples(32 * 512);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = tone(i);
    }
    EXPECT_EQ(*ReadFile(InRecordDir("tone.wav")), ExpectedWav(samples));
}

}  // namespace
}  // namespace velmarik
