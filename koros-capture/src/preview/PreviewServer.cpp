#include "preview/PreviewServer.h"

#include "base/CommandFailure.h"
#include "preview/MultipartFraming.h"

#include <httplib.h>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

namespace KorosCapture {

namespace {

// Threads beyond the viewers' seats, for the page and the statistics.
constexpr int EXTRA_THREADS = 4;
// How long a stream waits for a picture before it looks at whether its viewer is still there.
constexpr std::chrono::milliseconds PICTURE_WAIT{250};
constexpr std::chrono::seconds LISTEN_START_LIMIT{5};

void NotCached(httplib::Response& response)
{
    response.set_header("Cache-Control", "no-store");
}

} // namespace

PreviewServer::PreviewServer(std::string page, LatestPicture& pictures, StatsText stats, Limits limits)
    : m_page(std::move(page))
    , m_pictures(pictures)
    , m_stats(std::move(stats))
    , m_limits(limits)
    , m_server(std::make_unique<httplib::Server>())
{
    const auto threads = static_cast<std::size_t>(m_pictures.Seats() + EXTRA_THREADS);
    m_server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    m_server->set_write_timeout(m_limits.writeTimeout);
    m_server->set_read_timeout(m_limits.readTimeout);
    // An idle kept-alive connection holds a pool thread, and Stop waits for it.
    m_server->set_keep_alive_timeout(1);
    m_server->set_payload_max_length(64 * 1024);
    // httplib's default adds SO_REUSEPORT, with which a second preview on the same port binds too and
    // the kernel shares the viewers out between the two. SO_REUSEADDR alone lets a restart bind at once.
    m_server->set_socket_options([](socket_t socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    // Request threads, one per connection.
    m_server->Get("/", [this](const httplib::Request&, httplib::Response& response) {
        NotCached(response);
        response.set_content(m_page, "text/html; charset=utf-8");
    });
    m_server->Get("/stats.json", [this](const httplib::Request&, httplib::Response& response) {
        NotCached(response);
        response.set_content(m_stats(), "application/json");
    });
    m_server->Get("/stream.mjpg", [this](const httplib::Request&, httplib::Response& response) {
        LatestPicture::Seat seat = m_pictures.TakeSeat();
        if (!seat) {
            response.status = 503;
            response.set_content("All " + std::to_string(m_pictures.Seats()) +
                                     " viewers' places are taken; close another viewer first.\n",
                                 "text/plain; charset=utf-8");
            return;
        }
        NotCached(response);
        // The provider must be copyable; the seat goes when the response does, at the connection's end.
        auto held = std::make_shared<LatestPicture::Seat>(std::move(seat));
        auto lastSent = std::make_shared<std::uint64_t>(0);
        response.set_content_provider(
            MultipartFraming::ContentType(), [this, held, lastSent](std::size_t, httplib::DataSink& sink) {
                const std::optional<LatestPicture::Picture> picture = m_pictures.WaitNewer(*lastSent, PICTURE_WAIT);
                if (!picture) {
                    return !m_pictures.Closed() && sink.is_writable();
                }
                *lastSent = picture->number;
                const std::string header = MultipartFraming::PartHeader(picture->jpeg->size());
                return sink.write(header.data(), header.size()) &&
                       sink.write(picture->jpeg->data(), picture->jpeg->size()) &&
                       sink.write(MultipartFraming::PART_END.data(), MultipartFraming::PART_END.size());
            });
    });
}

PreviewServer::~PreviewServer()
{
    Stop();
}

std::uint16_t PreviewServer::Start(const ListenAddress& address)
{
    errno = 0;
    int port = address.port;
    if (address.port == 0) {
        port = m_server->bind_to_any_port(address.host);
    } else if (!m_server->bind_to_port(address.host, address.port)) {
        port = -1;
    }
    if (port <= 0) {
        const int error = errno;
        throw CommandFailure("cannot listen on " + address.Authority(address.port) +
                             (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    }
    m_thread = std::thread([this] {
        if (m_limits.beforeListening) {
            m_limits.beforeListening();
        }
        m_server->listen_after_bind();
        m_listenEnded.store(true);
    });
    // httplib's stop does nothing until the server runs: a Stop before then would leave it listening.
    const auto deadline = std::chrono::steady_clock::now() + LISTEN_START_LIMIT;
    while (!m_server->is_running() && !m_listenEnded.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!m_server->is_running()) {
        Stop();
        throw CommandFailure("the preview server did not start listening on " + address.Authority(port));
    }
    return static_cast<std::uint16_t>(port);
}

void PreviewServer::Stop()
{
    m_pictures.Close();
    m_server->stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

} // namespace KorosCapture
