/*
 * kovanta: writes a screen recording with H.264 video (libx264): an AVI
 * file with MP3 audio (libmp3lame), a fragmented MP4 file with AAC audio
 * (FFmpeg's own encoder), or a Matroska file with AAC, Opus (libopus) or
 * MP3 audio; or a WebM file with VP9 video (libvpx) and Opus audio.
 * recoverVideoFile finishes a recording that was cut off.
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
/* recoverVideoFile: the file holds no recording that can be read (not an
 * AVI, MP4, Matroska or WebM file, or cut off before its first picture). */
#define KOVANTA_E_UNREADABLE 10

/* Containers (KovantaFileSettings.Container). */
/* AVI, as createVideoFile writes it. Audio: MP3. */
#define KOVANTA_CONTAINER_AVI 0
/* MP4 in fragments of about a second (a key frame or one second, whichever
 * comes first), each complete on its own, with a fragment index (mfra) at
 * the end: a file cut off anywhere plays up to its last whole fragment,
 * and web browsers play it. Audio: AAC (default) or Opus. */
#define KOVANTA_CONTAINER_MP4 1
/* Matroska (.mkv) in clusters of at most a second, its cues at the end: a
 * file cut off anywhere plays up to its last whole cluster. Audio: AAC
 * (default), Opus or MP3. */
#define KOVANTA_CONTAINER_MATROSKA 2
/* WebM, the Matroska of open formats (for sites that take only those):
 * VP9 video (libvpx, real-time settings, about 1.3 x the CPU of H.264)
 * in clusters of at most a second, cues at the end. Audio: Opus only, so
 * the PCM must be at a rate Opus takes (48 000 Hz). */
#define KOVANTA_CONTAINER_WEBM 3

/* Quality modes (KovantaFileSettings.QualityMode). */
/* A mean bit rate of VideoBitrate bit/s, as createVideoFile. */
#define KOVANTA_QUALITY_BITRATE 0
/* Constant quality: x264's CRF (Crf, 0 best .. 51 worst) with a bit-rate
 * ceiling (MaxVideoBitrate, over a buffer of one second), so that a busy
 * screen cannot flood the disk. */
#define KOVANTA_QUALITY_CONSTANT 1

/* Named constant-quality levels: the CRF numbers they stand for. */
#define KOVANTA_CRF_LOW 28
#define KOVANTA_CRF_MEDIUM 23
#define KOVANTA_CRF_HIGH 18
#define KOVANTA_CRF_NEAR_LOSSLESS 12

/* Audio codecs (KovantaFileSettings.AudioCodec). */
/* The container's own: MP3 in AVI, AAC in MP4 and Matroska, Opus in WebM. */
#define KOVANTA_AUDIO_DEFAULT 0
#define KOVANTA_AUDIO_MP3 1
#define KOVANTA_AUDIO_AAC 2
/* Opus takes PCM at 8 000, 12 000, 16 000, 24 000 or 48 000 Hz only (the
 * library does not resample): for 44 100 Hz choose AAC. */
#define KOVANTA_AUDIO_OPUS 3

/* The settings of createVideoFileEx. Set StructSize to
 * sizeof(struct KovantaFileSettings) and every field not used to 0; a
 * later version of the library only adds fields at the end, and reads a
 * smaller struct of an earlier version with the added fields as 0. */
struct KovantaFileSettings {
  uint32_t StructSize;
  int32_t Container;       /* KOVANTA_CONTAINER_* */
  int32_t Width, Height;   /* as createVideoFile */
  int32_t FrameRate;       /* frames per second */
  int32_t QualityMode;     /* KOVANTA_QUALITY_* */
  int32_t VideoBitrate;    /* bit/s, KOVANTA_QUALITY_BITRATE (10 000..100 000 000) */
  int32_t Crf;             /* KOVANTA_QUALITY_CONSTANT: 0..51, or a KOVANTA_CRF_* level;
                              WebM: libvpx-vp9's scale, 0..63 (its 31 looks about as x264's 23) */
  int32_t MaxVideoBitrate; /* KOVANTA_QUALITY_CONSTANT: the ceiling in bit/s (10 000..100 000 000);
                              0: about 0.2 bit per pixel and frame, at least 1 000 000 */
  int32_t SampleRate;      /* Hz, of the PCM handed in */
  int32_t Channels;        /* 1 or 2 */
  int32_t AudioCodec;      /* KOVANTA_AUDIO_* */
  int32_t AudioBitrate;    /* bit/s: MP3 as createVideoFile, AAC 8 000..320 000 per channel,
                              Opus 6 000..256 000 per channel */
  int32_t ThreadLimit;     /* encoder threads at most; 0: the library's choice */
};

/* getVideoFrameCountsEx. Set StructSize to sizeof(struct KovantaFrameCounts);
 * a struct of an earlier version (without the fields added last) is taken
 * too, and only its own fields are written. */
struct KovantaFrameCounts {
  uint32_t StructSize;
  int64_t Written;  /* as getVideoFrameCounts: frames that carry their own picture */
  int64_t Repeated; /* as getVideoFrameCounts: the encoder was behind */
  /* Of Written: frames whose picture was the one before once more, written
   * as a repeat of it instead of being encoded. A still screen, nothing to
   * worry about. */
  int64_t Unchanged;
  /* Added in the second version. Frames that reached the file: its video
   * timeline up to the end of the last picture written (a repeat shows the
   * picture before it, and counts). Frames handed in wait for the encoder
   * first, so this lags behind Written + Repeated while recording. Once a
   * write has returned KOVANTA_E_DISK_FULL or KOVANTA_E_WRITE it no longer
   * changes: the frames accepted before but still waiting never reach the
   * file, and this is what the finished file holds (unless closeVideoFile
   * then fails to finish it). A player shows InFile / frames per second
   * seconds of video. */
  int64_t InFile;
};

#ifdef __cplusplus
extern "C" {
#endif

/* Creates (or empties) the AVI file AFileName (H.264 + MP3, a mean video
 * bit rate) and starts its encoder thread.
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

/* Creates a file of the container, quality and audio codec ASettings name,
 * as createVideoFile does (same locking, same errors; KOVANTA_E_INVALID_ARGUMENT
 * for a nil ASettings or one whose StructSize is smaller than the first
 * version's, KOVANTA_E_INVALID_SETTINGS for a StructSize larger than this
 * library knows, an unknown container, mode or codec, or a codec the
 * container does not take). The other functions work on its handle alike.
 * The file name's extension is the caller's business. */
KOVANTA_API void* createVideoFileEx(const char* AFileName, const struct KovantaFileSettings* ASettings,
                                    int32_t* AErrorCode);

/* Sample frames in one audio block: 1 152 for MP3 at 32 000 Hz and above,
 * 1 024 for AAC, 20 ms for Opus (960 at 48 000 Hz). */
KOVANTA_API int32_t getAudioFrameSize(void* AHandle);

/* Frames written x 1000 / frames per second. */
KOVANTA_API double getVideoPTS(void* AHandle);

/* Where the audio written so far ends on the file's timeline: sample frames
 * written x 1000 / sample rate, plus the audio encoder's delay by which the
 * file's sound lags the samples handed in: MP3 1 105 samples, AAC 1 024;
 * Opus none (its pre-skip is named in the file's header and readers drop
 * it). Pacing video against this time keeps picture and sound in step. */
KOVANTA_API double getAudioPTS(void* AHandle);

/* Converts one frame into the encoder's picture format and returns; encoding
 * happens on the library's thread, and the frame's memory may change as
 * soon as the call returns. When the encoder is behind (every picture that
 * may wait for it is waiting), the call waits at most one frame's time
 * (1000 / frames per second ms) for it; if it is still behind, this frame
 * repeats the picture before it on the file, so the timeline stays right,
 * memory stays bounded and the caller is not held up. Repeats are counted
 * (getVideoFrameCounts) and still return KOVANTA_OK.
 * A frame equal to the one the file shows now (byte for byte) is written as
 * a repeat of it at once, not encoded, unless a key frame is due (every
 * 10 s of frames): then it is encoded as a key frame, so that the file
 * seeks. Such frames count as written, and apart (getVideoFrameCountsEx). */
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

/* The counts of getVideoFrameCounts, with the unchanged frames apart, and
 * the frames that reached the file (InFile): after a full disk, the count
 * to tell the user rather than the frames handed in.
 * Returns KOVANTA_OK; KOVANTA_E_INVALID_ARGUMENT for a nil ACounts or a
 * StructSize smaller than the first version's (nothing written);
 * KOVANTA_E_INVALID_HANDLE (the counts are then set to 0). Writes no more
 * than StructSize bytes. */
KOVANTA_API int32_t getVideoFrameCountsEx(void* AHandle, struct KovantaFrameCounts* ACounts);

/* Waits for calls still running on the handle, encodes what is queued,
 * writes the index and closes the file. The handle is invalid afterwards.
 * Returns KOVANTA_OK, or the first error met while recording. */
KOVANTA_API int32_t closeVideoFile(void* AHandle);

/* Finishes a recording that was cut off (the recorder killed, the power
 * lost): reads every whole packet of the AVI, MP4, Matroska or WebM file
 * APartPath and writes them, not re-encoded, into a finished file of the
 * same container at AOutputPath (created or emptied, locked as
 * createVideoFile does), with its index, sizes and duration. APartPath is
 * left as it is; removing it is the caller's. Returns KOVANTA_OK;
 * KOVANTA_E_INVALID_ARGUMENT for a nil or empty path or the same path
 * twice; KOVANTA_E_CREATE_FILE when APartPath cannot be opened or a
 * recording still writes it, or AOutputPath cannot be created;
 * KOVANTA_E_UNREADABLE when APartPath holds no readable recording (then no
 * output file is left); KOVANTA_E_DISK_FULL, KOVANTA_E_WRITE,
 * KOVANTA_E_OUT_OF_MEMORY as while recording. Blocks until done (about as
 * long as copying the file). */
KOVANTA_API int32_t recoverVideoFile(const char* APartPath, const char* AOutputPath);

#ifdef __cplusplus
}
#endif

#endif /* KOVANTA_H */
