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
  // Creates AFileName with a stream for each of the two opened encoders and
  // writes the header. Raises EVideoFile; a failed create leaves no
  // half-made file behind.
  TAviWriter(const std::string& AFileName, const AVCodecContext* AVideo, const AVCodecContext* AAudio);
  ~TAviWriter();
  TAviWriter(const TAviWriter&) = delete;
  TAviWriter& operator=(const TAviWriter&) = delete;

  // Writes one packet of the kind's encoder, stamped in that encoder's time
  // base, and takes its data. False once writing has failed; later packets
  // are then dropped.
  bool Write(AVPacket* APacket, TMediaKind AKind);

  // Writes what still waits for interleaving and the index, and closes the
  // file. False when that, or an earlier write, failed.
  bool Finish();

  bool Failed() const noexcept;

  // Closes the file and removes it: for a recording that could not start.
  void Discard() noexcept;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
