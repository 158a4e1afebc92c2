/*
 * Hands the encoder's newest picture to waiting viewers and counts the seats they occupy. One
 * mutex guards the picture, the viewer count and the closed flag, and a condition variable
 * announces new pictures and the close. Pictures are passed on as shared pointers, so their bytes
 * are not copied under the lock.
 */
#include "preview/LatestPicture.h"

namespace KorosCapture {

LatestPicture::Seat::~Seat()
{
    // A moved-from or refused seat holds null, so each place is given back once. The seat keeps a
    // plain pointer, so the LatestPicture must outlive it.
    if (m_pictures != nullptr) {
        m_pictures->leave();
    }
}

LatestPicture::LatestPicture(int seats, WaitPauses viewerPauses)
    : m_seats(seats)
    , m_viewerPauses(std::move(viewerPauses))
{
}

void LatestPicture::Publish(std::string jpeg)
{
    auto picture = std::make_shared<const std::string>(std::move(jpeg));
    std::shared_ptr<const std::string> replaced;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        replaced = std::exchange(m_newest.jpeg, std::move(picture));
        ++m_newest.number;
    }
    m_changed.notify_all();
    // `replaced` is freed here, outside the lock, unless a viewer still sends it.
}

std::optional<LatestPicture::Picture> LatestPicture::WaitNewer(std::uint64_t after,
                                                               std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto newerOrClosed = [&] { return m_closed || m_newest.number > after; };
    // The wait also succeeds on a close, hence the second check. With `after` at 4 and the newest
    // at 7, the viewer gets 7 and skips 5 and 6; an `after` of 0 accepts the first picture.
    if (!WaitPausing(m_changed, lock, std::chrono::steady_clock::now() + timeout, m_viewerPauses, newerOrClosed) ||
        m_closed) {
        return std::nullopt;
    }
    return m_newest;
}

void LatestPicture::Close()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

bool LatestPicture::Closed() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

LatestPicture::Seat LatestPicture::TakeSeat()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Check and increment share one lock, so two viewers cannot both take the last seat.
    if (m_closed || m_viewers >= m_seats) {
        return Seat(nullptr);
    }
    ++m_viewers;
    return Seat(this);
}

void LatestPicture::leave()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    --m_viewers;
}

int LatestPicture::Viewers() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_viewers;
}

} // namespace KorosCapture
