"""The sample payload's local bridge: a small Flask application."""

from flask import Flask, jsonify

from config import CONFIG

app = Flask(__name__)


@app.get("/health")
def health():
    return jsonify(status="ok", version=CONFIG["version"])
