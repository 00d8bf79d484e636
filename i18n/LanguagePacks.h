// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include <QByteArray>
#include <QString>

#include "common/IniDocument.h"

namespace fennolux {

/// The bytes of the built-in resource `name`: "LANGUAGES" or a pack code ("GERMAN").
/// Empty when the program carries no such resource. Any thread.
QByteArray ReadLanguageResource(const QString& name);

/// The pack codes of a language list, in order: one per line, lines broken by CR, LF or
/// CR LF; empty lines are passed over. Text without a byte-order mark is read in the
/// locale's character set.
std::vector<QString> ParseLanguageList(const QByteArray& bytes);

/// A pack read as an INI document (the encoding told by its byte-order mark). Never throws;
/// empty bytes give an empty document.
TIniDocument ParseLanguagePack(const QByteArray& bytes);

}  // namespace fennolux
