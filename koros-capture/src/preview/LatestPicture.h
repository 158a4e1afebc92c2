#pragma once

#include "preview/PausableWait.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace KorosCapture {

// The newest encoded picture, shared by every viewer of the preview. The encoder replaces it; each
// viewer's thread waits for one newer than the one it sent last, so a slow viewer skips pictures instead
// of queueing them: a viewer holds at most the one picture it is sending. Viewers take a seat first, of
// which there is a fixed number. Thread-safe.
//
// The viewers' threads meet the encoder's and the closing thread's in any order, and each holds: a
// picture or a close while viewers wait wakes every one of them; a viewer gets the newest picture
// published before it looks, whether before it started waiting or between its wake-up and its look; a
// close before it looks wins over any picture; a viewer that starts waiting after the last picture waits
// for the close. A picture the encoder replaces stays with the viewers still sending it; the last to let
// go frees it.
class LatestPicture {
public:
    struct Picture {
        std::shared_ptr<const std::string> jpeg;
        // 1 for the first picture published.
        std::uint64_t number = 0;
    };

    // A viewer's place while it stays; gives the place back when it goes.
    class Seat {
    public:
        explicit Seat(LatestPicture* pictures) noexcept : m_pictures(pictures) {}
        ~Seat();
        Seat(Seat&& other) noexcept : m_pictures(other.m_pictures) { other.m_pictures = nullptr; }
        Seat(const Seat&) = delete;
        Seat& operator=(const Seat&) = delete;
        Seat& operator=(Seat&&) = delete;

        explicit operator bool() const noexcept { return m_pictures != nullptr; }

    private:
        LatestPicture* m_pictures;
    };

    // `viewerPauses` are the pause points of each viewer's wait.
    explicit LatestPicture(int seats, WaitPauses viewerPauses = {});

    // The encoder's thread.
    void Publish(std::string jpeg);
    // A picture numbered above `after`, once there is one within `timeout`; empty when the wait timed out
    // or the pictures were closed.
    std::optional<Picture> WaitNewer(std::uint64_t after, std::chrono::milliseconds timeout) const;
    // Wakes every waiting viewer; from then on waits return at once, empty.
    void Close();
    bool Closed() const;

    // An empty seat when all are taken or the pictures are closed.
    Seat TakeSeat();
    int Viewers() const;
    int Seats() const noexcept { return m_seats; }

private:
    void leave();

    const int m_seats;
    const WaitPauses m_viewerPauses;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Picture m_newest;
    int m_viewers = 0;
    bool m_closed = false;
};

} // namespace KorosCapture
