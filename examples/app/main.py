"""The sample app payload's entry script: a small page of the web UI."""

import os
import platform
import sys

import damsul_webui as ui

from config import CONFIG

ui.title("담슬 AI 스튜디오")
ui.header("샘플 앱이 실행 중입니다")
ui.text("버전 %s" % CONFIG["version"])
ui.write("런타임:", platform.python_implementation(), platform.python_version())
ui.code("\n".join([
    "작업 폴더: %s" % os.getcwd(),
    "모듈 경로 첫 항목: %s" % sys.path[0],
    "PYTHONIOENCODING=%s" % os.environ.get("PYTHONIOENCODING", ""),
]))
