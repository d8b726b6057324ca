/*
 * Writes and reads plain text on the display's CLIPBOARD selection through GTK, or sends writes to
 * a writer installed for tests. write_text asks the installed writer first, which Override swaps
 * in and restores. Otherwise offer copies the text to the heap and registers callbacks: hand_out
 * serves each paste from that copy, and drop frees it when another owner takes over. read_text
 * asks the current owner and copies the answer into a std::string.
 */
#include "platform/clipboard.hpp"

#include <utility>

#include <gtk/gtk.h>

namespace platform::clipboard {

namespace {

Writer& installed_writer() {
  // Empty by default, so write_text falls through to the desktop until an Override installs a
  // writer.
  static Writer writer;
  return writer;
}

GtkClipboard* open_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  // Without a default display there is no clipboard; write_text then returns false and read_text
  // none.
  if (display == nullptr) return nullptr;
  return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

// The clipboard keeps its own copy of the text until another owner takes over.
void hand_out(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void drop(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

// gtk_clipboard_set_text without discarding whether the clipboard took the text.
bool offer(GtkClipboard* clipboard, std::string_view text) {
  // Builds the same text targets that gtk_clipboard_set_text offers, each with info 0, so pastes
  // see the usual text formats.
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);

  auto* copy = new std::string(text);
  const bool taken = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), hand_out, drop, copy);
  gtk_target_table_free(targets, count);
  if (!taken) {
    delete copy;  // the clipboard never calls `drop` when it refused
    return false;
  }
  // Null targets with a count of 0 let a clipboard manager store every target, so the text can
  // outlive this program.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return true;
}

}  // namespace

bool write_text(std::string_view text) {
  if (const Writer& writer = installed_writer()) return writer(text);
  GtkClipboard* clipboard = open_clipboard();
  return clipboard != nullptr && offer(clipboard, text);
}

std::optional<std::string> read_text() {
  GtkClipboard* clipboard = open_clipboard();
  if (clipboard == nullptr) return std::nullopt;
  // Blocks in a nested main loop until the owner answers; the returned buffer belongs to the
  // caller, hence the g_free after copying.
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

// std::exchange installs the new writer and keeps the old one in one step, so nested Overrides
// unwind newest first.
Override::Override(Writer writer) : previous_(std::exchange(installed_writer(), std::move(writer))) {}

Override::~Override() { installed_writer() = std::move(previous_); }

}  // namespace platform::clipboard
