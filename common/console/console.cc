#include "common/console/console.h"

#include <exception>

namespace damsul {

void write_quietly(TextSink& sink, std::string_view text) {
  try {
    sink.write(text);
  } catch (const std::exception&) {
    // No console attached, or a reader that left: the text is lost, the work goes on.
  }
}

}  // namespace damsul
