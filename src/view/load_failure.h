// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class Form1;

// A load that fails leaves the previous picture on show. The reason goes to
// stderr, and for a file (not the clipboard's picture, `path` empty) the
// window notes "表示できません：" and the reason in a few Japanese words until
// the next load, as someone who started the viewer from a file manager never
// sees stderr.
void reportLoadFailure(Form1& form, const QString& path, const QString& reason);
// The reason on stderr alone, for what goes wrong after the picture showed
// (an animation's frame).
void reportLoadFailure(const QString& what, const QString& reason);

// The loader's reason for a failure in a few Japanese words.
QString shownReason(const QString& reason);
