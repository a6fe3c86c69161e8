// Fills a template at build time: the pages made from the option table (the
// manual page, the service's configuration file) are a template with one
// marker line that the options replace.
#pragma once

#include <string>

// Copies TEMPLATE to OUTPUT with the line MARKER replaced by TEXT. Returns 0,
// or 1 after a message naming PROGRAM (the template unreadable or without
// the marker, the output not written).
int cli_fill_template(const char* program, const char* template_path, const char* marker,
                      const std::string& text, const char* output_path);
