// Stand-in; the real one comes from the sign-in branch.
// Hands a "hearthmark:" callback URL given on the command line to the launcher that is already running.
#pragma once

#include <QStringList>

#include <cstdio>
#include <optional>

namespace hm {

// The exit code when the arguments hold a "hearthmark:" URL (this process only forwards it), else nothing.
inline std::optional<int> forwardCallbackURL(const QStringList& arguments) {
    for (const QString& argument : arguments)
        if (argument.startsWith(QStringLiteral("hearthmark:"), Qt::CaseInsensitive)) {
            std::fputs("No running launcher to hand the sign-in to.\n", stderr);
            return 1;
        }
    return std::nullopt;
}

} // namespace hm
