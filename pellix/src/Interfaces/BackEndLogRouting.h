#pragma once

namespace Koros::BackEndLog {

// Sends glog's lines to the sink from now on (initialising glog first when the host has not); idempotent,
// any thread. The loader calls it before the back end can log.
void RouteGlog();

} // namespace Koros::BackEndLog
