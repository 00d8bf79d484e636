// SPDX-License-Identifier: GPL-3.0-or-later
#include "i18n/LanguagePacks.h"

#include <span>

#include <QFile>
#include <QRegularExpression>

namespace fennolux {

// Looks the name up under the ":/i18n/" resource prefix. An open that fails gives an empty array,
// the same result as an empty resource.
QByteArray ReadLanguageResource(const QString& name) {
  QFile resource(":/i18n/" + name);
  if (!resource.open(QIODevice::ReadOnly)) return {};
  return resource.readAll();
}

std::vector<QString> ParseLanguageList(const QByteArray& bytes) {
  QString text;
  // A UTF-8 byte-order mark is three bytes and is cut off before decoding.
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    text = QString::fromUtf8(bytes.mid(3));
  } else if (bytes.startsWith("\xFF\xFE")) {
    // Halving the size drops an odd trailing byte. For example, 7 bytes leave 5 after the mark,
    // which gives 2 code units.
    text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
  } else if (bytes.startsWith("\xFE\xFF")) {
    // Each byte pair is swapped, then the text is read the same way as the little-endian case; a
    // lone last byte stays out of the count.
    QByteArray swapped = bytes.mid(2);
    for (qsizetype i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    text = QString::fromUtf16(reinterpret_cast<const char16_t*>(swapped.constData()), swapped.size() / 2);
  } else {
    text = QString::fromLocal8Bit(bytes);
  }
  std::vector<QString> codes;
  // CR LF is tried before a bare CR, so a Windows line break counts as one break and leaves no
  // empty line behind.
  for (const QString& line : text.split(QRegularExpression("\r\n|\r|\n"))) {
    const QString code = line.trimmed();
    if (!code.isEmpty()) codes.push_back(code);
  }
  return codes;
}

// No byte-order check happens here; LoadFromBytes picks the encoding itself.
TIniDocument ParseLanguagePack(const QByteArray& bytes) {
  TIniDocument pack;
  pack.LoadFromBytes(std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())));
  return pack;
}

}  // namespace fennolux
