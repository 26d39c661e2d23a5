// TAviWriter: the AVI file of one recording, with one video and one audio
// stream. Internal to kovanta.
#pragma once

#include <memory>
#include <string>

struct AVCodecContext;
struct AVPacket;

enum class TMediaKind;

// Thread-safety: one thread at a time (the encoder thread).
class TAviWriter {
public:
  // Creates AFileName (see TOutputFile: a file another recording holds is
  // refused and left alone) with a stream for each opened encoder (AAudio
  // may be nil: no audio stream) and writes the header. Raises EVideoFile
  // (KOVANTA_E_DISK_FULL when not even the header has room); a failed
  // create leaves no half-made file behind.
  TAviWriter(const std::string& AFileName, const AVCodecContext* AVideo, const AVCodecContext* AAudio);
  ~TAviWriter();
  TAviWriter(const TAviWriter&) = delete;
  TAviWriter& operator=(const TAviWriter&) = delete;

  // Writes one packet of the kind's encoder, stamped in that encoder's time
  // base, and takes its data. Space for the packet and for finishing the
  // file after it is reserved first. Returns KOVANTA_OK, or the reason
  // (Stopped) why this and every later packet is dropped.
  int32_t Write(AVPacket* APacket, TMediaKind AKind);

  // KOVANTA_OK while packets are taken; KOVANTA_E_DISK_FULL once the disk
  // had no room left for the next one (the file is still finished by
  // Finish), KOVANTA_E_WRITE once a write failed.
  int32_t Stopped() const noexcept;

  // Writes what still waits for interleaving and the index (also after
  // KOVANTA_E_DISK_FULL, into the reserved room), gives back the room not
  // used and closes the file, which releases it for other recordings.
  // Returns Stopped(), or KOVANTA_E_WRITE when finishing failed.
  int32_t Finish();

  // Closes the file and removes it: for a recording that could not start.
  void Discard() noexcept;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
