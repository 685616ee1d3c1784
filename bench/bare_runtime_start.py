"""The launcher's start sequence done by the runtime's own executable: the bare
side of bench/launcher_startup.py.

    python3 bench/bare_runtime_start.py INSTALL_ROOT

Does, in the same order, what DamsulStudio.exe does in installed mode once its
runtime runs (launcher/start_sequence.cc, environment_step.cc, local_bridge.cc,
web_framework.cc): the environment variables, the certificate bundle, the local
bridge thread, the module paths and the working folder, a free port and the same
console lines, the framework's options, the browser timer, then the framework
serves the entry script until Ctrl+C. It has no swap to check and no runtime to
load: that is the launcher's own work, which the comparison measures.
"""

import os
import socket
import subprocess
import sys
import threading

BRIDGE_PORT = 47789


def set_variable(name, value):
    os.environ[name] = value


def certificate_bundle(internal):
    try:
        import certifi
        candidates = [certifi.where()]
    except Exception:  # noqa: B902 - the launcher goes on without the provider
        candidates = []
    candidates.append(os.path.join(internal, "certifi", "cacert.pem"))
    return next((c for c in candidates if os.path.exists(c)), None)


def start_local_bridge(app_dir):
    def serve():
        try:
            if app_dir not in sys.path:
                sys.path.insert(0, app_dir)
            import local_bridge
            local_bridge.app.run(host="localhost", port=BRIDGE_PORT, debug=False, threaded=True,
                                 use_reloader=False)
        except SystemExit:
            pass
        except Exception as e:  # noqa: B902 - as the launcher's bridge thread
            sys.stderr.write("[launcher] local_bridge thread error: %s\n" % e)

    threading.Thread(target=serve, name="local_bridge", daemon=True).start()


def prepare_environment(internal, app_dir):
    set_variable("PATH", internal + os.pathsep + os.environ.get("PATH", ""))
    for name in ("HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE", "HF_HUB_DISABLE_TELEMETRY",
                 "HF_HUB_DISABLE_IMPLICIT_TOKEN"):
        set_variable(name, "1")
    bundle = certificate_bundle(internal)
    if bundle:
        for name in ("SSL_CERT_FILE", "CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE"):
            set_variable(name, bundle)
        print("[launcher] SSL CA: " + bundle, flush=True)
    model = os.path.join(internal, "whisper_models", "tiny")
    if os.path.isfile(os.path.join(model, "model.bin")):
        set_variable("DAMSUL_WHISPER_MODEL_DIR", model)
        print("[launcher] whisper model: " + model, flush=True)
    set_variable("DAMSUL_WHISPER_SUBPROCESS", "1")
    start_local_bridge(app_dir)
    print("[launcher] local_bridge thread started (port %d)" % BRIDGE_PORT, flush=True)
    for name in ("ffmpeg.exe", "ffmpeg-win-x86_64-v7.1.exe"):
        if os.path.exists(os.path.join(internal, name)):
            set_variable("IMAGEIO_FFMPEG_EXE", os.path.join(internal, name))
            break


def can_bind(port):
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def find_free_port(preferred=8502, fallback_start=8510, fallback_count=20):
    for port in [preferred, *range(fallback_start, fallback_start + fallback_count)]:
        if can_bind(port):
            return port
    raise RuntimeError("no free port")


def open_browser_later(port, delay=3.0):
    def open_browser():
        command = os.environ.get("BROWSER", "").split(":")[0].split() or ["xdg-open"]
        subprocess.Popen(command + ["http://localhost:%d" % port], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)

    timer = threading.Timer(delay, open_browser)
    timer.daemon = True
    timer.start()


def main():
    internal = os.path.join(os.path.abspath(sys.argv[1]), "_internal")
    app_dir = os.path.join(internal, "app")
    entry = os.path.join(app_dir, "main.py")
    sys.path.append(internal)  # the framework, shipped in the runtime folder
    prepare_environment(internal, app_dir)
    sys.path.insert(0, app_dir)
    os.chdir(app_dir)
    port = find_free_port()
    for label, value in (("App dir", app_dir), ("Main   ", entry), ("Port   ", port),
                         ("Browser", "http://localhost:%d" % port)):
        print("[launcher] %s : %s" % (label, value), flush=True)
    import damsul_webui as framework
    for key, value in (("port", port), ("headless", True), ("developer_mode", False),
                       ("log_level", "info")):
        framework.set_option(key, value)
    framework.logger.setLevel("INFO")
    framework.set_option("usage_stats", False)
    framework.set_option("address", "127.0.0.1")
    open_browser_later(port)
    framework.run(entry, [], {})


if __name__ == "__main__":
    main()
