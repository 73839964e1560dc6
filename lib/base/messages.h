// Every user-visible text passes through the message catalogue before it is
// formatted. The update tool selects no domain, so its texts come out as
// written; the inventory tool selects its own.
#pragma once

#include <libintl.h>
#include <locale.h>

inline const char *zq_text(const char *msgid) { return dcgettext(nullptr, msgid, LC_MESSAGES); }

// Marks a text that is looked up later, where it is printed, so that the
// translators' template still gathers it from here.
inline constexpr const char *zq_text_noop(const char *msgid) { return msgid; }
