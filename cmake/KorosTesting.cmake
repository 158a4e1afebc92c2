# LeakSanitizer's own stop-the-world tracer sometimes crashes at a process's exit ("Tracer caught signal
# 11", a bad range inside its scan) before it has looked for a leak: the run then says nothing about the
# code, so it counts as skipped, not failed. A leak found is a different message and still fails.
set(KOROS_TEST_RUNTIME_PROPERTIES "")
if(KOROS_SANITIZE MATCHES "address")
  set(KOROS_TEST_RUNTIME_PROPERTIES SKIP_REGULAR_EXPRESSION "LeakSanitizer has encountered a fatal error")
endif()
