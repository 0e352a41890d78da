// Native file and message dialogs for the page. Dialogs are shown without blocking the
// main loop; the answer goes back when the user closes them.
#include <filesystem>

#include <gtk/gtk.h>

#include "shell/application_impl.hpp"
#include "shell/arguments.hpp"
#include "shell/message_buttons.hpp"
#include "shell/plugins.hpp"
#include "shell/refusals.hpp"

namespace orvek::shell {
namespace {

// With no main window the dialog is shown without a parent.
GtkWindow* parent_window(Application& app) {
  auto* window = app.impl().window;
  return window != nullptr ? GTK_WINDOW(window) : nullptr;
}

// An absent or non-string member gives an empty string, so a filter without a name gets an empty
// name.
std::string optional_text(const nlohmann::json& options, const char* key) {
  const auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Adds the page's {name, extensions} filters; extensions match in any letter case.
std::optional<std::string> add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
  // Returns a refusal text, or nullopt on success. Absent or null filters add nothing.
  const auto it = options.find("filters");
  if (it == options.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) return std::string("filters must be a list");
  for (const auto& filter : *it) {
    if (!filter.is_object() || !filter.contains("extensions") || !filter["extensions"].is_array()) {
      return std::string("a filter needs a list of extensions");
    }
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, optional_text(filter, "name").c_str());
    for (const auto& extension : filter["extensions"]) {
      if (!extension.is_string()) {
        // The new filter is still floating and unowned, so sinking and then unreferencing it frees
        // it. Filters added in earlier iterations stay in the chooser until the dialog itself is
        // released.
        g_object_unref(g_object_ref_sink(gtk_filter));
        return std::string("extensions must be strings");
      }
      // An extension "pdf" becomes the pattern "*.[pP][dD][fF]".
      gtk_file_filter_add_pattern(gtk_filter, case_insensitive_extension_pattern(extension.get<std::string>()).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
  return std::nullopt;
}

// Allocated for each shown chooser and owned from then on by its response handler.
struct PendingChooser {
  std::shared_ptr<Responder> responder;
  bool multiple = false;
};

void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  // Adopts the state allocated in show_chooser, so it is freed however the handler returns.
  std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // Cancelling or closing the chooser resolves with null rather than rejecting.
  if (response != GTK_RESPONSE_ACCEPT) {
    pending->responder->resolve(nullptr);
  } else if (pending->multiple) {
    nlohmann::json paths = nlohmann::json::array();
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    // With multiple selection the answer is an array of paths, which may be empty.
    for (GSList* it = files; it != nullptr; it = it->next) paths.push_back(static_cast<const char*>(it->data));
    g_slist_free_full(files, g_free);
    pending->responder->resolve(std::move(paths));
  } else {
    char* file = gtk_file_chooser_get_filename(chooser);
    // A single selection resolves with its path, or null when the chooser has none.
    pending->responder->resolve(file != nullptr ? nlohmann::json(file) : nlohmann::json());
    g_free(file);
  }
  // Drops the reference taken when the dialog was created, once the answer is sent.
  g_object_unref(dialog);
}

// The chooser's options as the page gave them; a member of the wrong kind is refused.
struct ChooserOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::filesystem::path default_path;
};

// Options are read in a fixed order, and the first one of the wrong kind ends the reading with its
// refusal.
Argument<ChooserOptions> read_chooser_options(const Invocation& call, const nlohmann::json& options) {
  auto directory = option_flag(call, "options", options, "directory");
  if (!directory) return std::unexpected(std::move(directory.error()));
  auto multiple = option_flag(call, "options", options, "multiple");
  if (!multiple) return std::unexpected(std::move(multiple.error()));
  auto title = option_text(call, "options", options, "title");
  if (!title) return std::unexpected(std::move(title.error()));
  auto default_path = option_text(call, "options", options, "defaultPath");
  if (!default_path) return std::unexpected(std::move(default_path.error()));
  return ChooserOptions{*directory, *multiple, std::move(*title), std::move(*default_path)};
}

// Validates the options, builds a native chooser for the given action, applies filters and the
// default path, and shows it. The answer is sent later, from on_chooser_response.
void show_chooser(Invocation& call, Application& app, GtkFileChooserAction action) {
  auto options = options_argument(call, "options");
  if (!options) {
    call.responder->reject(options.error());
    return;
  }
  auto chosen = read_chooser_options(call, options->get());
  if (!chosen) {
    call.responder->reject(chosen.error());
    return;
  }
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  // "directory" applies only to opening; a save dialog keeps its save action.
  if (!save && chosen->directory) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(chosen->title.empty() ? nullptr : chosen->title.c_str(),
                                                             parent_window(app), action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // Filters are checked after the dialog exists, so a refusal must release the dialog before
  // rejecting.
  if (auto refused = add_filters(chooser, options->get())) {
    g_object_unref(dialog);
    call.responder->reject(invalid_argument_text(call.command, "options", *refused));
    return;
  }
  // Saving never allows multiple selection, so a save always answers with a single path or null.
  const bool multiple = !save && chosen->multiple;
  gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const std::filesystem::path& default_path = chosen->default_path;
  if (!default_path.empty()) {
    // For saving, "/home/u/report.txt" opens in /home/u with the name report.txt, and a bare
    // "report.txt" only fills in the name. For opening, the whole path is used as the starting
    // folder.
    if (save && default_path.has_parent_path()) {
      gtk_file_chooser_set_current_folder(chooser, default_path.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, default_path.filename().c_str());
    } else if (save) {
      gtk_file_chooser_set_current_name(chooser, default_path.c_str());
    } else {
      gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The response handler frees this record; the dialog is not unreferenced here because the
  // handler does that.
  auto* pending = new PendingChooser{call.responder, multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Any kind other than "warning" or "error", including an absent one, shows an info dialog.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

struct PendingMessage {
  std::shared_ptr<Responder> responder;
  MessageButtons buttons;
};

void show_message(Invocation& call, Application& app) {
  auto message = string_argument(call, "message");
  if (!message) {
    call.responder->reject(message.error());
    return;
  }
  auto title = optional_string_argument(call, "title");
  auto kind = optional_string_argument(call, "kind");
  if (!title || !kind) {
    // When both are wrong, the title's refusal is the one reported.
    call.responder->reject(!title ? title.error() : kind.error());
    return;
  }
  const auto buttons_it = call.arguments.find("buttons");  // find, unlike value, never throws on a non-object
  // A missing "buttons" argument is passed on as null, which decodes to a single "Ok" button.
  auto buttons = decode_message_buttons(buttons_it != call.arguments.end() ? *buttons_it : nlohmann::json());
  if (!buttons) {
    call.responder->reject(invalid_argument_text(call.command, "buttons", buttons.error()));
    return;
  }
  // The dialog is created without buttons because they are added below. "%s" keeps the message
  // text from being read as a format string.
  GtkWidget* box = gtk_message_dialog_new(parent_window(app), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          message_type(kind->value_or("info")), GTK_BUTTONS_NONE, "%s",
                                          message->c_str());
  gtk_window_set_title(GTK_WINDOW(box),
                       title->value_or(app.context().main_window().title).c_str());
  for (std::size_t i = 0; i < buttons->labels.size(); ++i) {
    // Each button's response id is its label index, which is how the handler maps a response back
    // to a label.
    gtk_dialog_add_button(GTK_DIALOG(box), buttons->labels[i].c_str(), static_cast<int>(i));
  }
  auto* pending = new PendingMessage{call.responder, std::move(*buttons)};
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                     std::unique_ptr<PendingMessage> pending(static_cast<PendingMessage*>(data));
                     const auto& labels = pending->buttons.labels;
                     // Negative responses, such as closing the window, fall back to dismiss_index,
                     // so closing an "OkCancel" dialog answers "Cancel".
                     const auto index = response >= 0 && static_cast<std::size_t>(response) < labels.size()
                                            ? static_cast<std::size_t>(response)
                                            : pending->buttons.dismiss_index;
                     pending->responder->resolve(labels[index]);
                     // The dialog is destroyed only after its answer has been passed to the
                     // responder.
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   pending);
  gtk_widget_show(box);
}

}  // namespace

// "open" and "save" share show_chooser and differ only in the GTK action; "message" shows a
// message dialog.
Plugin dialog_plugin() {
  Plugin plugin{.name = "dialog", .commands = {}};
  plugin.commands["open"] = [](Invocation& call, Application& app) {
    show_chooser(call, app, GTK_FILE_CHOOSER_ACTION_OPEN);
  };
  plugin.commands["save"] = [](Invocation& call, Application& app) {
    show_chooser(call, app, GTK_FILE_CHOOSER_ACTION_SAVE);
  };
  plugin.commands["message"] = [](Invocation& call, Application& app) { show_message(call, app); };
  return plugin;
}

}  // namespace orvek::shell
