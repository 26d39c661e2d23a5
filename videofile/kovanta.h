/*
 * kovanta: writes a screen recording as an AVI file with H.264 video
 * (libx264) and MP3 audio (libmp3lame).
 *
 * Usable from C and C++. Every function is safe with a nil, unknown or
 * already closed handle: it does nothing, getters return 0 and the others
 * KOVANTA_E_INVALID_HANDLE. Audio and video calls may come from two threads
 * at once; closeVideoFile may run while a write on the same handle is still
 * in progress (it waits for that call to return first).
 *
 * Frames: Width x Height pixels of 4 bytes (blue, green, red, unused), top
 * row first, rows of 4 x Width bytes with no gap between them.
 * Audio blocks: getAudioFrameSize() sample frames of 16-bit signed PCM,
 * channels interleaved, that is 2 x channels x frame size bytes.
 * Presentation times are in milliseconds.
 */
#ifndef KOVANTA_H
#define KOVANTA_H

#include <stdint.h>

#if defined(KOVANTA_BUILDING)
#define KOVANTA_API __attribute__((visibility("default")))
#else
#define KOVANTA_API
#endif

/* Results and error codes. */
#define KOVANTA_OK 0
/* The file cannot be created: the folder does not exist, no permission,
 * another recording (in this process or another) holds the file, ... */
#define KOVANTA_E_CREATE_FILE 1
/* A setting is out of range: width or height not even or outside 2..4096,
 * frames per second outside 1..120, video bit rate outside
 * 10 000..100 000 000 bit/s, a sample rate the MP3 encoder does not take
 * (8 000, 11 025, 12 000, 16 000, 22 050, 24 000, 32 000, 44 100, 48 000),
 * channels other than 1 or 2, an audio bit rate MP3 lacks at that sample
 * rate (32 000..320 000 bit/s from 32 000 Hz, 8 000..160 000 from 16 000 Hz,
 * 8 000..64 000 below). */
#define KOVANTA_E_INVALID_SETTINGS 2
/* libx264, libmp3lame or the AVI writer is missing, or refused to open. */
#define KOVANTA_E_ENCODER_UNAVAILABLE 3
/* Out of memory, or no thread could be started. */
#define KOVANTA_E_OUT_OF_MEMORY 4
/* Writing to the file failed (an I/O error, or a disk that filled up where
 * no room could be reserved ahead). The library stops writing; the handle
 * stays valid until closeVideoFile, and the file keeps what was written
 * before the failure, but may lack its index. */
#define KOVANTA_E_WRITE 5
/* The handle is nil, unknown or already closed; nothing was done. */
#define KOVANTA_E_INVALID_HANDLE 6
/* A nil path, an empty path, or a nil frame or audio pointer. */
#define KOVANTA_E_INVALID_ARGUMENT 7
/* An encoder failed while recording; that stream ends there, the file is
 * still finished properly by closeVideoFile. */
#define KOVANTA_E_ENCODE 8
/* The disk (or the process's file size limit) has no room left. From
 * createVideoFile: not even the header fits; no file is left behind. While
 * recording: the library stops taking frames and blocks at once, every
 * later write returns this code (the presentation times go on, so a
 * caller's pacing keeps its rhythm), and closeVideoFile finishes the file with
 * everything written before, index included, in room it kept free for
 * that: the file plays and seeks up to where it stopped. */
#define KOVANTA_E_DISK_FULL 9

#ifdef __cplusplus
extern "C" {
#endif

/* Creates (or empties) the AVI file AFileName and starts its encoder thread.
 * The file stays locked until closeVideoFile: a second createVideoFile on
 * a file that a recording holds, in this process or another, fails with
 * KOVANTA_E_CREATE_FILE and leaves that file untouched.
 * AFrameRate: frames per second; AVideoBitrate, AAudioBitrate: bit/s;
 * ASampleRate, AChannels: the format of the PCM blocks handed in.
 * Returns the handle, or nil on failure. *AErrorCode receives KOVANTA_OK or
 * an error code; a nil AErrorCode is not written to. */
KOVANTA_API void* createVideoFile(const char* AFileName, int32_t AWidth, int32_t AHeight, int32_t AFrameRate,
                                  int32_t AVideoBitrate, int32_t ASampleRate, int32_t AChannels, int32_t AAudioBitrate,
                                  int32_t* AErrorCode);

/* Sample frames in one audio block (1 152 for MP3 at 32 000 Hz and above). */
KOVANTA_API int32_t getAudioFrameSize(void* AHandle);

/* Frames written x 1000 / frames per second. */
KOVANTA_API double getVideoPTS(void* AHandle);

/* Where the audio written so far ends on the file's timeline: sample frames
 * written x 1000 / sample rate, plus the MP3 encoder's delay. */
KOVANTA_API double getAudioPTS(void* AHandle);

/* Converts one frame into the encoder's picture format and returns; encoding
 * happens on the library's thread, and the frame's memory may change as
 * soon as the call returns. When the encoder is behind (every picture that
 * may wait for it is waiting), the call waits at most one frame's time
 * (1000 / frames per second ms) for it; if it is still behind, this frame
 * repeats the picture before it on the file, so the timeline stays right,
 * memory stays bounded and the caller is not held up. Repeats are counted
 * (getVideoFrameCounts) and still return KOVANTA_OK. */
KOVANTA_API int32_t writeVideoFrame(void* AHandle, const void* AFrame);

/* Copies one audio block (see getAudioFrameSize) and returns. */
KOVANTA_API int32_t writeAudioFrame(void* AHandle, const void* AData);

/* Frames handed to writeVideoFrame so far: *AWritten those that carry their
 * own picture, *ARepeated those that show the picture before them because
 * the encoder was behind. Frames handed in after the writing stopped
 * (KOVANTA_E_WRITE, KOVANTA_E_DISK_FULL) count in neither. A nil pointer
 * is not written to. Returns KOVANTA_OK, or KOVANTA_E_INVALID_HANDLE (the
 * counts are then set to 0). */
KOVANTA_API int32_t getVideoFrameCounts(void* AHandle, int64_t* AWritten, int64_t* ARepeated);

/* Waits for calls still running on the handle, encodes what is queued,
 * writes the index and closes the file. The handle is invalid afterwards.
 * Returns KOVANTA_OK, or the first error met while recording. */
KOVANTA_API int32_t closeVideoFile(void* AHandle);

#ifdef __cplusplus
}
#endif

#endif /* KOVANTA_H */
