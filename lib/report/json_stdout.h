// Standard output reserved for one JSON document. While a scope lives,
// whatever a run would print there (banner, report lines, list lines,
// progress) goes nowhere, and the document alone is written to the standard
// output the run began with: automation reads one document and nothing else.
// Standard error is left as it is, for the run's messages.
#pragma once

#include <cstdio>
#include <string>

class json_stdout_scope {
 public:
  json_stdout_scope();
  ~json_stdout_scope();
  json_stdout_scope(const json_stdout_scope &) = delete;
  json_stdout_scope &operator=(const json_stdout_scope &) = delete;

  // Writes the document; false, after saying why on standard error, when it
  // could not be written whole.
  bool write(const std::string &document);

 private:
  FILE *real_;
  FILE *info_;
  FILE *null_;
};
