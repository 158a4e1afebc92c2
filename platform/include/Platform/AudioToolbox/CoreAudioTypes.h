/*
 * Plain data types and constants that describe audio streams, channel layouts and sample buffers.
 * Code that passes them on relies on their exact memory layout, which two assertions check in
 * part.
 */
#pragma once

#include "Platform/CoreFoundation/CFBase.h"

#include <cstdint>

using AudioFormatID = UInt32;
using AudioFormatFlags = UInt32;
using AudioChannelLayoutTag = UInt32;
using AudioChannelLabel = UInt32;
using AudioChannelBitmap = UInt32;
using AudioChannelFlags = UInt32;

// One 8-byte double and eight 4-byte integers make 40 bytes without padding. Interleaved 16-bit
// stereo PCM, for example, has 2 channels of 2 bytes, so 4 bytes per frame, and 1 frame per
// packet.
struct AudioStreamBasicDescription {
    double mSampleRate;
    UInt32 mFormatID;
    UInt32 mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

struct AudioChannelDescription {
    AudioChannelLabel mChannelLabel;
    AudioChannelFlags mChannelFlags;
    float mCoordinates[3];
};

// Variable length: mNumberChannelDescriptions entries follow in place of mChannelDescriptions[1].
struct AudioChannelLayout {
    AudioChannelLayoutTag mChannelLayoutTag;
    AudioChannelBitmap mChannelBitmap;
    UInt32 mNumberChannelDescriptions;
    // Entries start at offset 12 and take 20 bytes each, so a layout with two of them needs 12 + 2
    // * 20 = 52 bytes, more than sizeof gives.
    AudioChannelDescription mChannelDescriptions[1];
};

inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_UseChannelDescriptions = 0;
inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_UseChannelBitmap = 0x10000;
// The low 16 bits of a named layout's tag hold its channel count: 0x650002 & 0xFFFF is 2.
inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Mono = 0x640001;
inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Stereo = 0x650002;
inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_StereoHeadphones = 0x660002;
inline constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Quadraphonic = 0x6C0004;

inline constexpr AudioFormatID kAudioFormatLinearPCM = FourCC("lpcm");
// The trailing space is needed because FourCC accepts exactly four characters.
inline constexpr AudioFormatID kAudioFormatMPEG4AAC = FourCC("aac ");
inline constexpr AudioFormatID kAudioFormatULaw = FourCC("ulaw");
inline constexpr AudioFormatID kAudioFormatALaw = FourCC("alaw");

// Flags are single bits to be combined with |: packed signed integer samples give 4 | 8 = 12.
inline constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;
inline constexpr AudioFormatFlags kLinearPCMFormatFlagIsFloat = kAudioFormatFlagIsFloat;
inline constexpr AudioFormatFlags kLinearPCMFormatFlagIsBigEndian = kAudioFormatFlagIsBigEndian;
inline constexpr AudioFormatFlags kLinearPCMFormatFlagIsSignedInteger = kAudioFormatFlagIsSignedInteger;
inline constexpr AudioFormatFlags kLinearPCMFormatFlagIsPacked = kAudioFormatFlagIsPacked;
inline constexpr AudioFormatFlags kLinearPCMFormatFlagIsNonInterleaved = kAudioFormatFlagIsNonInterleaved;

struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;
};

// Variable length: mNumberBuffers entries follow in place of mBuffers[1].
struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1];
};
// With 8-byte pointers, the 4-byte count is padded to 8 and one buffer takes 16. Two buffers need
// 8 + 2 * 16 = 40 bytes.
static_assert(sizeof(AudioBufferList) == 24);
