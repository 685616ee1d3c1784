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
ui.text("업데이트는 --stage-first 순서로 설치됩니다: 패치를 받아 확인하고 풀어 두는 동안 "
        "앱은 계속 실행되고, 바꿔 끼우고 다시 켜는 잠깐 동안만 멈춥니다.")
ui.code("\n".join([
    "작업 폴더: %s" % os.getcwd(),
    "모듈 경로 첫 항목: %s" % sys.path[0],
    "PYTHONIOENCODING=%s" % os.environ.get("PYTHONIOENCODING", ""),
]))
