# Replaces the creation date xgettext writes into a template with the
# template's placeholder, so that the file depends on the sources only.
#   cmake -DPOT=file.pot -P pot_without_date.cmake
file(READ ${POT} text)
string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\\\\n\"" "\"POT-Creation-Date: YEAR-MO-DA HO:MI+ZONE\\\\n\"" text "${text}")
file(WRITE ${POT} "${text}")
