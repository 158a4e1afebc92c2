#pragma once

#include "preview/LatestPicture.h"
#include "preview/ListenAddress.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace KorosCapture {

// The preview's HTTP server: the page at "/", the pictures as MJPEG at "/stream.mjpg" and the numbers as
// JSON at "/stats.json"; any other path is 404, and no path reaches the file system. Every viewer of the
// stream takes one of the pictures' seats (503 when none is free) and is sent the newest picture each
// time, so a slow viewer gets fewer pictures and one that stops reading is dropped after the write
// timeout; neither ever holds up the encoder. Requests run on a pool of the seats plus a few threads.
class PreviewServer {
public:
    struct Limits {
        std::chrono::milliseconds writeTimeout{2000};
        std::chrono::milliseconds readTimeout{2000};
        // Runs on the server's thread before it listens; a test's pause there delays the listening.
        std::function<void()> beforeListening;
    };
    // Runs on a request thread for each "/stats.json".
    using StatsText = std::function<std::string()>;

    // The page and the statistics are the caller's text; the pictures must outlive the server.
    PreviewServer(std::string page, LatestPicture& pictures, StatsText stats, Limits limits);
    // Stop().
    ~PreviewServer();

    PreviewServer(const PreviewServer&) = delete;
    PreviewServer& operator=(const PreviewServer&) = delete;

    // Binds the address (port 0: a free port) and serves on a thread of its own; the port bound.
    // Returns once the server listens, so a Stop right after it finds it listening. Raises
    // CommandFailure when the address cannot be bound.
    std::uint16_t Start(const ListenAddress& address);
    // Closes the pictures (which ends every stream), stops accepting and waits for the requests in
    // progress, each of which ends within the write timeout.
    void Stop();

private:
    std::string m_page;
    LatestPicture& m_pictures;
    StatsText m_stats;
    Limits m_limits;
    std::unique_ptr<httplib::Server> m_server;
    std::atomic<bool> m_listenEnded{false};
    std::thread m_thread;
};

} // namespace KorosCapture
