/*
 * Samples a window's on-screen image from a thread of its own. The constructor opens a second X
 * connection and starts a thread that calls sample() every period until stop() joins it. stop()
 * then takes one last sample and saves the X error count. Each sample reads the window image,
 * turns it into 0xRRGGBB pixels in a reused buffer and builds a run-length coded Frame; a frame
 * equal to the one before only raises that frame's repeat count. A process-wide X error handler
 * counts errors on the sampler's connection and passes all others on.
 */
#include "support/x_frames.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>

namespace e2e {
namespace {

// X errors on the sampler's own connection are counted; all others go to the
// handler that was there before (GDK's).
std::atomic<Display*> sampler_display{nullptr};
// Reset by each XFrames constructor and read by stop(); one sampler connection is tracked at a
// time.
std::atomic<int> sampler_errors{0};
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
  if (display == sampler_display.load()) {
    ++sampler_errors;
    // The error is swallowed here instead of reaching the earlier handler.
    return 0;
  }
  return previous_handler != nullptr ? previous_handler(display, error) : 0;
}

}  // namespace

// Packs pixels in row order into runs of one colour, so {A, A, B} gives (A, 2), (B, 1); no pixels
// give no runs.
Frame::Frame(int width, int height, const std::vector<std::uint32_t>& pixels) : width_(width), height_(height) {
  for (std::uint32_t p : pixels) {
    if (!runs_.empty() && runs_.back().colour == p) {
      ++runs_.back().length;
    } else {
      runs_.push_back({p, 1});
    }
  }
}

std::vector<std::uint32_t> Frame::pixels() const {
  std::vector<std::uint32_t> out;
  out.reserve(std::size_t(width_) * height_);
  // Expands each run back, so pixels() returns the vector the frame was built from.
  for (const Run& r : runs_) out.insert(out.end(), r.length, r.colour);
  return out;
}

std::optional<std::uint32_t> Frame::uniform() const {
  // A single run means every pixel has one colour; an empty frame has no runs and also yields
  // nullopt.
  if (runs_.size() != 1) return std::nullopt;
  return runs_.front().colour;
}

std::optional<std::uint32_t> rgb(const std::string& css) {
  if (css.size() != 7 || css[0] != '#') return std::nullopt;
  char* end = nullptr;
  const unsigned long v = std::strtoul(css.c_str() + 1, &end, 16);
  // Rejects text whose six characters after '#' are not all consumed as hex digits.
  if (end != css.c_str() + 7) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::string css(std::uint32_t rgb) {
  char text[8];
  // Masks to 24 bits and prints six lower-case digits, so css(0x1a1410) is "#1a1410"; eight bytes
  // hold '#', six digits and the terminator.
  std::snprintf(text, sizeof text, "#%06x", rgb & 0xffffffu);
  return text;
}

XFrames::XFrames(GtkWindow* window, std::chrono::milliseconds period) : period_(period) {
  // Realizing creates the GDK window, so its XID exists before sampling starts.
  gtk_widget_realize(GTK_WIDGET(window));
  xid_ = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "e2e: the frame sampler cannot open the display\n");
    std::abort();
  }
  display_ = display;
  // Installed only by the first sampler; later ones reuse the same handler.
  if (previous_handler == nullptr) previous_handler = XSetErrorHandler(on_x_error);
  sampler_errors = 0;
  sampler_display = display;
  // Started last, because run() uses display_ and the error state at once.
  thread_ = std::thread([this] { run(); });
}

XFrames::~XFrames() {
  stop();
  // Cleared before the connection closes, so the handler stops counting errors for it.
  sampler_display = nullptr;
  XCloseDisplay(static_cast<Display*>(display_));
}

void XFrames::stop() {
  // A second call returns here, so the last sample and the error snapshot happen once.
  if (!thread_.joinable()) return;
  stopping_ = true;
  thread_.join();
  // Runs on the caller's thread after the join, so it cannot race the sampler on frames_ and
  // buffer_.
  sample();
  errors_ = sampler_errors.load();
}

void XFrames::run() {
  while (!stopping_) {
    // The deadline is set before sampling, so a sample's own time counts toward the period.
    const auto next = std::chrono::steady_clock::now() + period_;
    sample();
    std::this_thread::sleep_until(next);
  }
}

void XFrames::sample() {
  auto* display = static_cast<Display*>(display_);
  XWindowAttributes attributes;
  // Unmapped or unreadable windows are skipped without counting a sample, so first_ marks the
  // first readable image.
  if (XGetWindowAttributes(display, xid_, &attributes) == 0 || attributes.map_state != IsViewable) return;
  XImage* image = XGetImage(display, xid_, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (samples_++ == 0) first_ = now;

  // A 24-bit screen keeps 0x00RRGGBB in 32 bits: read it straight, else pixel by pixel.
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                      image->green_mask == 0xff00 && image->blue_mask == 0xff;
  buffer_.resize(std::size_t(image->width) * image->height);
  for (int y = 0; y < image->height; ++y) {
    // Rows start every bytes_per_line bytes, which may exceed four times the width when rows are
    // padded.
    const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + std::size_t(y) * image->bytes_per_line);
    std::uint32_t* out = buffer_.data() + std::size_t(y) * image->width;
    for (int x = 0; x < image->width; ++x) {
      // The top byte is masked off, so each pixel is 0xRRGGBB in either path.
      out[x] = (direct ? row[x] : static_cast<std::uint32_t>(XGetPixel(image, x, y))) & 0xffffffu;
    }
  }
  Frame frame(image->width, image->height, buffer_);
  XDestroyImage(image);
  // Equal consecutive frames merge, so a frame's at is the moment that image first appeared.
  if (!frames_.empty() && frames_.back() == frame) {
    ++frames_.back().repeats;
    return;
  }
  frame.at = now - first_;
  latest_uniform_ = frame.uniform().has_value();
  frames_.push_back(std::move(frame));
  // Kept in an atomic, so other threads can poll count() and showing() without touching frames_.
  count_ = frames_.size();
}

}  // namespace e2e
