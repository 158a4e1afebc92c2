#pragma once

#include <functional>

class NSNotification;

namespace KorosPlatform {

// Posts notification to the default center, as postNotification does, and calls afterHandlers once
// every handler it matched has run: on the posting thread when none was queued, otherwise on the
// thread of the last queued handler to finish. A queued handler thrown away unrun (its observer
// removed, its queue gone) counts as finished, so afterHandlers always runs.
void PostNotificationThen(NSNotification* notification, std::function<void()> afterHandlers);

} // namespace KorosPlatform
