# Precompiled headers: the standard library headers most of the project's files include, and the heavy
# third-party ones a target's files share (JSON, glog), parsed once per target instead of once
# per file. Only headers from outside the project: a change to the project's own headers rebuilds no
# precompiled header.
set(KOROS_COMMON_STD_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional> <map> <memory> <mutex>
  <optional> <sstream> <string> <string_view> <thread> <utility> <vector>)
function(koros_precompile_headers target)
  target_precompile_headers(${target} PRIVATE ${KOROS_COMMON_STD_HEADERS} ${ARGN})
endfunction()
