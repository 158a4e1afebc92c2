#pragma once

#include <Conf/IFormatCodecVideo.h>
#include <Interfaces/ICaptureSettings.h>
#include <Interfaces/Koros.h>
#include <Pellix/Export.h>

#include <boost/rational.hpp>

#include <string>
#include <vector>

namespace Koros {

class PELLIX_API IVideoCaptureSettings : public ICaptureSettings {
public:
    // A boost::format text taking the width, then the height.
    static const std::string DISPLAY_NAME_FORMAT;

    virtual SP<Conf::IFormatCodecVideo> GetFormatCodec() const = 0;
    // Frames per second, ascending, in lowest terms.
    virtual std::vector<boost::rational<long long>> GetSupportedFrameRates() const = 0;
    virtual void SetFrameRate(boost::rational<long long> rate) = 0;
};

} // namespace Koros
