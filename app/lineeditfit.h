// Line edits wide enough for the text they typically hold.
#pragma once

class QLineEdit;
class QString;

// The grid gives its line edits little room of their own: a typical value (or the placeholder)
// must show whole, in the window's font at any dpi, so the edit asks for that much width.
void fitLineEditTo(QLineEdit *edit, const QString &typical);
