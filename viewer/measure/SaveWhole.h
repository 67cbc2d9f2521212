// Writing a file so that it is either all there or not at all: through a
// temporary file beside it (Qt's QSaveFile) that replaces the name only once
// every byte is written.
#pragma once

#include <QByteArrayView>
#include <QString>

// On failure returns false, says why in *error and leaves path as it was.
bool SaveWhole(const QString& path, QByteArrayView data, QString* error);
