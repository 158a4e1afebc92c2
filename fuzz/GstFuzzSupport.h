#pragma once

#include "gstreamer/GstHandle.h"

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace KorosFuzz {

// GStreamer without plug-ins (nothing here needs an element) and with a registry of its own, so
// that neither the machine's plug-ins nor the user's registry cache play a part. A GLib warning or
// critical from then on is a finding: it means GStreamer was called wrongly or handed bad values.
void StartGStreamer();

// GStreamer's parsers, for building inputs from text; null for text they refuse, for lists nested
// deeper than caps nest them and for values GStreamer would refuse to build. What the parsers
// allocate and complain about is GStreamer's own business, left out of the leak check and of the
// findings: GStreamer 1.22 leaks the lists it was filling when an entry fails to parse, and warns of
// malformed names.
KorosPlatform::GstHandle<GstCaps> ParseCaps(const std::string& text);
KorosPlatform::GstHandle<GstStructure> ParseStructure(const std::string& text);

// The input up to its first newline (or all of it), and the offset just after that newline.
std::string FirstLine(const std::uint8_t* data, std::size_t size, std::size_t* rest);

} // namespace KorosFuzz
