/*
 * Callers move bytes through the abstract TStream, whose TMemoryStream keeps them in a vector.
 * Reads and writes share one position, so reading back what was just written needs SetPosition
 * first.
 */
#pragma once
// Byte streams with a size and a position.
#include <cstdint>
#include <vector>

class TStream {
public:
  virtual ~TStream() = default;
  virtual int64_t Size() const = 0;
  virtual int64_t Position() const = 0;
  // Clamped to 0 .. Size().
  virtual void SetPosition(int64_t APosition) = 0;
  // Return the number of bytes moved.
  virtual int32_t Read(void* ABuffer, int32_t ACount) = 0;
  virtual int32_t Write(const void* ABuffer, int32_t ACount) = 0;
};

class TMemoryStream : public TStream {
public:
  int64_t Size() const override { return static_cast<int64_t>(FData.size()); }
  int64_t Position() const override { return FPosition; }
  void SetPosition(int64_t APosition) override;
  int32_t Read(void* ABuffer, int32_t ACount) override;
  int32_t Write(const void* ABuffer, int32_t ACount) override;
  void SetSize(int64_t ASize);
  // The pointer holds only until a Write or SetSize that reallocates FData.
  const uint8_t* Memory() const { return FData.data(); }

private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};
