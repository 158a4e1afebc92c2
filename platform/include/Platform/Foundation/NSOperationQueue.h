#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/Foundation/NSObject.h"

#include <functional>
#include <memory>

// Runs blocks ("operations") on worker threads of its own, up to maxConcurrentOperationCount at a
// time, in the order they were added. An exception escaping an operation is logged at ERROR and
// the queue goes on.
class KOROS_PLATFORM_API NSOperationQueue : public NSObject {
public:
    static constexpr long NSOperationQueueDefaultMaxConcurrentOperationCount = -1;

    static NSOperationQueue* alloc();
    NSOperationQueue* init();

    // The queue running the calling operation, nil on a thread that is not running an operation.
    static NSOperationQueue* currentQueue();

    void addOperationWithBlock(std::function<void()> block);

    // Returns when no operation is queued or running. Called from an operation of this queue, it
    // waits for the others only.
    void waitUntilAllOperationsAreFinished();

    // -1 (the default) lets the queue choose (several at once); 1 makes it serial.
    void setMaxConcurrentOperationCount(long count);
    long maxConcurrentOperationCount() const;
    // Queued plus running.
    long operationCount() const;

    void setName(const char* name);

    struct Impl;

private:
    NSOperationQueue();
    // Waits for the running operations; those still queued are discarded.
    ~NSOperationQueue() override;

    std::unique_ptr<Impl> m_impl;
};
