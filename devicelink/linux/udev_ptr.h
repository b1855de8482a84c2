// Owning pointers for libudev objects, which are reference-counted C objects: each pointer drops
// the reference it was given exactly once.
#pragma once

#include <libudev.h>

#include <memory>

namespace velmarik {

struct CUdevUnref {
    void operator()(udev* p) const { udev_unref(p); }
    void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
    void operator()(udev_device* p) const { udev_device_unref(p); }
    void operator()(udev_monitor* p) const { udev_monitor_unref(p); }
};

// A udev context and everything made from it belong to one thread at a time.
using CUdevPtr = std::unique_ptr<udev, CUdevUnref>;
using CUdevEnumeratePtr = std::unique_ptr<udev_enumerate, CUdevUnref>;
using CUdevDevicePtr = std::unique_ptr<udev_device, CUdevUnref>;
using CUdevMonitorPtr = std::unique_ptr<udev_monitor, CUdevUnref>;

}  // namespace velmarik
