// Where the device link posts its notifications: the control's window on Windows, the control's
// apartment queue on Linux.
#pragma once

#include "protocol/notifications.h"

namespace velmarik {

// Any thread (the readers post from theirs).
class INotifyTarget {
  public:
    // Queues the notification for the control's thread and returns without waiting for it to be
    // handled; false when it could not be queued (the notification, and its text, are dropped).
    virtual bool PostNotification(PhoneNotification notification) = 0;

  protected:
    ~INotifyTarget() = default;
};

}  // namespace velmarik
