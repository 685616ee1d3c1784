#include "launcher/local_bridge.h"

#include "common/text/utf8.h"

namespace launcher {
namespace {

// The thread is the runtime's own daemon thread, so the runtime ends it with the
// process. An exit request inside it ends only the thread, without a word.
constexpr const char* kBridgeThread = R"(
import sys
import threading


def _start_local_bridge():
    try:
        if app_dir not in sys.path:
            sys.path.insert(0, app_dir)
        import local_bridge
        local_bridge.app.run(host="localhost", port=47789, debug=False, threaded=True,
                             use_reloader=False)
    except SystemExit:
        pass
    except Exception as e:
        sys.stderr.write("[launcher] local_bridge thread error: %s\n" % e)
        sys.stderr.flush()


threading.Thread(target=_start_local_bridge, name="local_bridge", daemon=True).start()
)";

}  // namespace

void start_local_bridge_thread(PythonRuntime& runtime, const std::filesystem::path& app_dir) {
  runtime.run_code(kBridgeThread, {{"app_dir", runtime.text(damsul::path_to_utf8(app_dir))}});
}

}  // namespace launcher
