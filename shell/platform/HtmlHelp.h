// The help call. A compiled HTML help file opens in an installed viewer
// (xchm or kchmviewer) when both the file and a viewer exist; otherwise the
// program's own help, compiled into it, opens in a window of its own, which
// its button "Inchide" or Esc closes.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

namespace krestel::platform {

constexpr unsigned HelpDisplayTableOfContents = 1;

// Shows `helpFile` as `command` asks (only the table of contents is known);
// `owner` and `data` are accepted as the caller passes them (none and 0).
void HtmlHelpW(QWidget* owner, const QString& helpFile, unsigned command, std::uintptr_t data);

// Replaces the help call for tests; empty restores it.
using HtmlHelpFunction = std::function<void(const QString& helpFile, unsigned command)>;
void SetHtmlHelpFunction(HtmlHelpFunction function);

// The application's help file, as set at start-up and before each help call.
QString& ApplicationHelpFile();

// The program's own help, as HTML.
QString BuiltInHelpHtml();

}  // namespace krestel::platform
