#pragma once
// The desktop clipboard: the regular clipboard selection (CLIPBOARD), written
// and read as plain text through GTK. Main thread only.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::clipboard {

// Puts `text` on the clipboard. True when the clipboard could be opened and
// took the text; false when there is no display or the write was refused.
// `text` must be UTF-8.
bool write_text(std::string_view text);

// The clipboard's text, asking its owner and waiting for the answer (the main
// loop runs meanwhile); none when it holds no text or cannot be opened.
std::optional<std::string> read_text();

// Where write_text puts its text instead of the desktop while an Override
// lives (component tests without a display). Overrides nest; the newest wins.
using Writer = std::function<bool(std::string_view text)>;

class Override {
 public:
  explicit Override(Writer writer);
  ~Override();
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;

 private:
  Writer previous_;
};

}  // namespace platform::clipboard
