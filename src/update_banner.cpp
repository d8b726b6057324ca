/*
 * Builds the dismissible banner for a newer version: the found version in bold beside the running
 * CURRENT_VERSION, a download link opening info.url in a new tab, and a close button.
 */
#include "update_banner.hpp"

#include <string>

using ui::el;

ui::Element update_banner(const update_check::UpdateInfo& info, ui::Signal<bool> dismissed) {
  return el("div").cls("update-banner").child(
      el("span").cls("update-banner-text").child(
          ui::text("qor-tracing "), el("strong").text(info.version),
          ui::text(" is available (you have " + std::string(CURRENT_VERSION) + ").")),
      el("a").cls("update-banner-link").attr("href", info.url).attr("target", "_blank").text("Download"),
      el("button").cls("update-banner-dismiss").text("\u00d7").on_click([=] { dismissed.set(true); }));
}
