// The words of an enumeration, as the JSON and the text say them: one table per enumeration
// instead of a switch per direction. Every word is lower camel case ("notStarted", "dryRun").
//
//   constexpr Named<Colour> kColours[] = {{Colour::Red, "red"}, {Colour::DarkBlue, "darkBlue"}};
//   NameIn(kColours, Colour::Red)             // "red"
//   ValueIn(kColours, u"darkBlue")            // Colour::DarkBlue
#pragma once

#include <optional>

#include <QLatin1String>
#include <QString>
#include <QStringView>

namespace tarnel::cli {

template <typename E>
struct Named {
    E value;
    const char* name;
};

template <typename E, size_t N>
QString NameIn(const Named<E> (&table)[N], E value) {
    for (const Named<E>& entry : table) {
        if (entry.value == value) {
            return QLatin1String(entry.name);
        }
    }
    return {};
}

template <typename E, size_t N>
std::optional<E> ValueIn(const Named<E> (&table)[N], QStringView name) {
    for (const Named<E>& entry : table) {
        if (name == QLatin1String(entry.name)) {
            return entry.value;
        }
    }
    return std::nullopt;
}

}  // namespace tarnel::cli
