// The recorder backend of the C++ API's control.
#include "server/recorder_backend.h"

namespace velmarik {

namespace {
class CNoSoundInput final : public IRecorderPlatform {
  public:
    MmResult OpenWaveIn(std::unique_ptr<IWaveIn>&, const WaveFormatEx&, INotifyTarget*) override {
        return MMSYSERR_NODRIVER;
    }
    std::unique_ptr<IRecordFile> CreateRecordFile(const std::string&) override { return nullptr; }
    bool PathExists(const std::string&) override { return false; }
    bool CreateDirectory(const std::string&) override { return false; }
};
}  // namespace

std::unique_ptr<IRecorderPlatform> CreateRecorderBackend(const std::string&, bool, IClock&) {
    return std::make_unique<CNoSoundInput>();
}

}  // namespace velmarik
