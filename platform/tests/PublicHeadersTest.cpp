/*
 * Pulls in the public platform headers together, so that a clash between them breaks the build.
 * The static_asserts then pin the inheritance that the C-style functions depend on; they are
 * checked at compile time, so a broken one stops the build before any test starts. The single
 * run-time test pins structure sizes and four-character codes, which callers compiled against
 * these headers treat as fixed.
 */
#include "Platform/AVFoundation/AVCaptureAudioDataOutput.h"
#include "Platform/AVFoundation/AVCaptureAudioDataOutputSampleBufferDelegate.h"
#include "Platform/AVFoundation/AVCaptureConnection.h"
#include "Platform/AVFoundation/AVCaptureDevice.h"
#include "Platform/AVFoundation/AVCaptureDeviceFormat.h"
#include "Platform/AVFoundation/AVCaptureDeviceInput.h"
#include "Platform/AVFoundation/AVCaptureInput.h"
#include "Platform/AVFoundation/AVCaptureOutput.h"
#include "Platform/AVFoundation/AVCaptureSession.h"
#include "Platform/AVFoundation/AVCaptureVideoDataOutput.h"
#include "Platform/AVFoundation/AVCaptureVideoDataOutputSampleBufferDelegate.h"
#include "Platform/AVFoundation/AVError.h"
#include "Platform/AVFoundation/AVFoundation.h"
#include "Platform/AVFoundation/AVFrameRateRange.h"
#include "Platform/AVFoundation/AVMediaType.h"
#include "Platform/AudioToolbox/AudioFormat.h"
#include "Platform/AudioToolbox/AudioToolbox.h"
#include "Platform/AudioToolbox/CoreAudioTypes.h"
#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/CoreFoundation/CFData.h"
#include "Platform/CoreFoundation/CFDictionary.h"
#include "Platform/CoreFoundation/CFNumber.h"
#include "Platform/CoreFoundation/CFString.h"
#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/CoreGraphics/CGBase.h"
#include "Platform/CoreGraphics/CGColorSpace.h"
#include "Platform/CoreGraphics/CGDataProvider.h"
#include "Platform/CoreGraphics/CGImage.h"
#include "Platform/CoreGraphics/CoreGraphics.h"
#include "Platform/CoreMedia/CMBlockBuffer.h"
#include "Platform/CoreMedia/CMFormatDescription.h"
#include "Platform/CoreMedia/CMSampleBuffer.h"
#include "Platform/CoreMedia/CMTime.h"
#include "Platform/CoreMedia/CoreMedia.h"
#include "Platform/CoreVideo/CVImageBuffer.h"
#include "Platform/CoreVideo/CVPixelBuffer.h"
#include "Platform/CoreVideo/CoreVideo.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Foundation.h"
#include "Platform/Foundation/NSArray.h"
#include "Platform/Foundation/NSDictionary.h"
#include "Platform/Foundation/NSError.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSNotification.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSNumber.h"
#include "Platform/Foundation/NSObject.h"
#include "Platform/Foundation/NSOperationQueue.h"
#include "Platform/Foundation/NSRef.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Simulated/Simulation.h"
#include "Platform/Sources/DeviceSource.h"
#include "Platform/Sources/DeviceSourceRegistry.h"
#include "Platform/Sources/SourceDevices.h"

#include <gtest/gtest.h>

#include <type_traits>

// Every platform object is an NSObject, so CFRetain/CFRelease work on all of them.
static_assert(std::is_base_of_v<NSObject, AVCaptureDevice>);
// std::is_base_of_v needs the derived class to be complete, so these lines also require the
// headers to define the structs behind the opaque references. A mere forward declaration would not
// compile here.
static_assert(std::is_base_of_v<NSObject, opaqueCMSampleBuffer>);
static_assert(std::is_base_of_v<NSObject, opaqueCMFormatDescription>);
static_assert(std::is_base_of_v<NSObject, CVPixelBuffer>);
static_assert(std::is_base_of_v<NSObject, CGImage>);
static_assert(std::is_base_of_v<NSObject, CGDataProvider>);
static_assert(std::is_base_of_v<NSObject, dispatch_queue_s>);
static_assert(std::is_base_of_v<AVCaptureOutput, AVCaptureVideoDataOutput>);
static_assert(std::is_base_of_v<AVCaptureInput, AVCaptureDeviceInput>);
// NSException stands outside the hierarchy, so an exception must not be passed to CFRetain or
// CFRelease as the objects above can be.
static_assert(!std::is_base_of_v<NSObject, NSException>);

// Layout the plug-in relies on when it hands these structures to platform calls.
TEST(PublicHeaders, AudioStructuresHaveTheirFixedSizes)
{
    // One 8-byte double and eight 4-byte fields: 8 + 32 = 40, with no padding.
    EXPECT_EQ(sizeof(AudioStreamBasicDescription), 40u);
    // A 4-byte count, 4 bytes of padding and one 16-byte AudioBuffer make 24, which holds with
    // 8-byte pointers.
    EXPECT_EQ(sizeof(AudioBufferList), 24u);
    // The first character lands in the highest byte: B, G, R, A are 0x42, 0x47, 0x52, 0x41.
    EXPECT_EQ(FourCC("BGRA"), 0x42475241u);
    // The same code in decimal: 1111970369 is 0x42475241.
    EXPECT_EQ(kCVPixelFormatType_32BGRA, 1111970369u);
    EXPECT_EQ(kCMMediaType_Muxed, FourCC("muxx"));
}
