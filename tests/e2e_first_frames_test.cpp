// What a new window shows on screen from the moment it maps until its page has
// painted, read from the X server frame by frame: nothing but the theme's page
// colour and the page itself, in both themes, for the picker and for an
// account window.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "app.hpp"
#include "support/az_command_lines.hpp"
#include "support/az_fixture.hpp"
#include "support/e2e.hpp"
#include "support/fake_portal.hpp"
#include "support/fake_sign_in.hpp"
#include "support/x_frames.hpp"
#include "theme.hpp"
#include "ui/desktop/window.hpp"

namespace {

using namespace std::chrono_literals;
namespace lines = test_support::az_lines;
using ui::desktop::Window;

// Writes a frame to <build>/snapshots/<name>.png, for people.
void save(const e2e::Frame& frame, const std::string& name) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, frame.width(), frame.height());
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const std::vector<std::uint32_t> pixels = frame.pixels();
  for (int y = 0; y < frame.height(); ++y) {
    std::copy_n(pixels.begin() + std::ptrdiff_t(y) * frame.width(), frame.width(),
                reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride));
  }
  cairo_surface_mark_dirty(surface);
  const std::filesystem::path dir = std::filesystem::path(QOR_BINARY_DIR) / "snapshots";
  std::filesystem::create_directories(dir);
  cairo_surface_write_to_png(surface, (dir / (name + ".png")).c_str());
  cairo_surface_destroy(surface);
}

// The colours that the painted page shows at each pixel over a stretch of its
// frames: up to four a pixel, and any colour where it showed more (the
// blinking status dot).
class PageColours {
 public:
  explicit PageColours(std::span<const e2e::Frame> frames)
      : width_(frames.front().width()), height_(frames.front().height()),
        seen_(std::size_t(width_) * height_), counts_(seen_.size(), 0) {
    for (const e2e::Frame& f : frames) {
      if (f.width() != width_ || f.height() != height_) continue;
      const std::vector<std::uint32_t> pixels = f.pixels();
      for (std::size_t i = 0; i < pixels.size(); ++i) add(i, pixels[i]);
    }
  }
  int width() const { return width_; }
  int height() const { return height_; }
  bool shows(std::size_t i, std::uint32_t colour) const {
    if (counts_[i] > seen_[i].size()) return true;
    return std::find(seen_[i].begin(), seen_[i].begin() + counts_[i], colour) != seen_[i].begin() + counts_[i];
  }

 private:
  void add(std::size_t i, std::uint32_t colour) {
    if (shows(i, colour)) return;
    if (counts_[i] < seen_[i].size()) seen_[i][counts_[i]] = colour;
    ++counts_[i];
  }
  int width_, height_;
  std::vector<std::array<std::uint32_t, 4>> seen_;
  std::vector<std::uint8_t> counts_;
};

// The frames that show anything but the page colour and the painted page, one
// line each: when, for how long, how many pixels, which colours.
std::vector<std::string> stray_frames(std::span<const e2e::Frame> frames, std::uint32_t page_colour,
                                      const PageColours& page, const std::string& name) {
  std::vector<std::string> out;
  for (std::size_t n = 0; n < frames.size(); ++n) {
    const e2e::Frame& f = frames[n];
    const std::string which =
        "frame " + std::to_string(n) + " at " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(f.at).count()) + " ms, read " +
        std::to_string(f.repeats) + " times";
    if (f.width() != page.width() || f.height() != page.height()) {
      out.push_back(which + ": " + std::to_string(f.width()) + "x" + std::to_string(f.height()) + ", the page " +
                    std::to_string(page.width()) + "x" + std::to_string(page.height()));
      continue;
    }
    std::map<std::uint32_t, long> stray;
    const std::vector<std::uint32_t> pixels = f.pixels();
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      if (pixels[i] != page_colour && !page.shows(i, pixels[i])) ++stray[pixels[i]];
    }
    if (stray.empty()) continue;
    long total = 0;
    std::vector<std::pair<long, std::uint32_t>> most;
    for (const auto& [colour, count] : stray) {
      total += count;
      most.emplace_back(count, colour);
    }
    std::sort(most.rbegin(), most.rend());
    std::string colours;
    for (std::size_t k = 0; k < most.size() && k < 3; ++k) {
      colours += " " + e2e::css(most[k].second) + " (" + std::to_string(most[k].first) + ")";
    }
    out.push_back(which + ": " + std::to_string(total) + " pixels are neither the page colour nor the page:" + colours);
    if (out.size() == 1) save(f, name + "-stray");
  }
  return out;
}

struct Case {
  const char* name;
  bool light;
  bool account;
};

class FirstFrames : public ::testing::TestWithParam<Case> {
 protected:
  e2e::Session session_;
  test_support::PatientColourScheme patient_;
};

TEST_P(FirstFrames, AreThePageColourUntilThePageHasPainted) {
  const Case c = GetParam();
  // The desktop's colour scheme: 2 prefers light, 1 dark.
  test_support::PrivateBus bus;
  test_support::FakePortal portal(bus.address(), c.light ? 2 : 1, 0ms);
  // The picker's sign-in check and the account's scan wait, so that the page stays as it first paints.
  test_support::FakeSignIn sign_in;
  sign_in.az().answer(lines::account_show, test_support::az_fails("ERROR: Please run 'az login'.\n").delayed(8000));
  for (const auto& scope : test_support::FakeSignIn::scopes()) {
    sign_in.az().answer(lines::cosmos_token(scope), test_support::az_fails("ERROR: slow\n").delayed(8000));
  }

  if (c.account) {
    open_in_new_window({"shop-acct", "rg-shop", "http://127.0.0.1:9/", "sub-1"});
  } else {
    ui::desktop::open_window(window_config(first_window_title()), app_content());
  }
  Window& w = *ui::desktop::windows().back();
  auto recording = std::make_unique<e2e::XFrames>(w.gtk_window(), 10ms);
  ASSERT_TRUE(e2e::wait_painted(w));
  // The page reaches the screen a little after it reports its paint. What it
  // shows then, over more than one beat of its blinking dot, is the painted page.
  ASSERT_TRUE(e2e::wait_until([&] { return recording->showing(); })) << "the page never showed";
  e2e::pump(500ms);
  const std::size_t page_from = recording->count();
  e2e::pump(1500ms);
  recording->stop();
  ASSERT_EQ(e2e::eval(w, "document.body.className").value(), c.light ? "light" : "");
  const e2e::XFrames& frames = *recording;
  ASSERT_GT(frames.samples(), 1) << "the window was not on screen before its page painted";
  EXPECT_EQ(frames.errors(), 0);
  const std::string name = std::string("first-frames-") + c.name;
  save(frames.frames().back(), name);

  // The page still shows what it first painted.
  EXPECT_EQ(e2e::eval(w, std::string("document.body.textContent.includes(") +
                            (c.account ? "'Sampling containers...'" : "'Checking Azure login...'") + ")")
                .value(),
            true);

  const std::uint32_t page_colour = e2e::rgb(std::string(theme::page_colour(c.light))).value();
  std::span<const e2e::Frame> all(frames.frames());
  const std::size_t from = std::min(page_from, all.size() - 1);
  const PageColours page(all.subspan(from));
  const auto stray = stray_frames(all.first(from), page_colour, page, name);
  EXPECT_TRUE(stray.empty()) << from << " frames before the painted page, in " << frames.samples()
                             << " samples; page colour " << e2e::css(page_colour) << "\n"
                             << testing::PrintToString(stray);
  // The painted page is not all of one colour: it shows the page.
  EXPECT_FALSE(frames.frames().back().uniform().has_value());
  recording.reset();
  ui::desktop::close_window(w);
}

INSTANTIATE_TEST_SUITE_P(Windows, FirstFrames,
                         ::testing::Values(Case{"picker-dark", false, false}, Case{"picker-light", true, false},
                                           Case{"account-dark", false, true}, Case{"account-light", true, true}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
