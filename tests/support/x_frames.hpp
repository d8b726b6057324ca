#pragma once
// What the X server shows of a window, frame by frame: the image of a toplevel
// read with XGetImage every `period` from the moment it is on screen, on a
// thread and an X connection of its own, so that nothing the main loop does
// (or waits for) can hide a frame from it.
//
//   e2e::XFrames frames(w.gtk_window(), 10ms);   // before the window maps
//   ASSERT_TRUE(e2e::wait_painted(w));
//   ASSERT_TRUE(e2e::wait_until([&] { return frames.showing(); }));
//   frames.stop();
//   for (const e2e::Frame& f : frames.frames()) ... f.pixels() ...
//
// A frame that equals the one before is counted, not kept again; frames are
// kept run-length coded, so a long wait on a plain window costs next to nothing.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// One frame: width × height pixels, 0xRRGGBB each, rows top to bottom.
class Frame {
 public:
  Frame(int width, int height, const std::vector<std::uint32_t>& pixels);

  int width() const { return width_; }
  int height() const { return height_; }
  std::vector<std::uint32_t> pixels() const;
  // The one colour of a frame that shows nothing else.
  std::optional<std::uint32_t> uniform() const;

  int repeats = 1;                           // samples in a row that read this frame
  std::chrono::steady_clock::duration at{};  // when it was first read, from the first sample on

  bool operator==(const Frame& other) const {
    return width_ == other.width_ && height_ == other.height_ && runs_ == other.runs_;
  }

 private:
  struct Run {
    std::uint32_t colour;
    std::uint32_t length;
    bool operator==(const Run&) const = default;
  };
  int width_, height_;
  std::vector<Run> runs_;
};

// "#1a1410" (as the stylesheet writes colours) as 0xRRGGBB; nullopt for any other text.
std::optional<std::uint32_t> rgb(const std::string& css);
std::string css(std::uint32_t rgb);

class XFrames {
 public:
  // Realizes the window when it is not yet (its X window must exist to be watched).
  XFrames(GtkWindow* window, std::chrono::milliseconds period);
  ~XFrames();
  XFrames(const XFrames&) = delete;
  XFrames& operator=(const XFrames&) = delete;

  // While it samples (any thread): the distinct frames read so far, and
  // whether the latest shows more than one colour.
  std::size_t count() const { return count_; }
  bool showing() const { return count_ > 0 && !latest_uniform_; }

  // Takes one more frame and stops sampling; from then on the frames are fixed.
  void stop();

  // Every distinct frame read, in order, from the window's map on (after stop()).
  const std::vector<Frame>& frames() const { return frames_; }
  // Samples taken in all, and X errors met (a frame that could not be read).
  int samples() const { return samples_; }
  int errors() const { return errors_; }

 private:
  void run();
  void sample();

  unsigned long xid_ = 0;
  std::chrono::milliseconds period_;
  void* display_ = nullptr;  // the thread's own connection
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> latest_uniform_{true};
  std::vector<Frame> frames_;
  std::vector<std::uint32_t> buffer_;
  std::atomic<int> samples_{0};
  int errors_ = 0;
  std::chrono::steady_clock::time_point first_{};
};

}  // namespace e2e
