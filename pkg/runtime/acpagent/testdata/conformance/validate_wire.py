#!/usr/bin/env python3
"""Checks every message a client sent against the protocol's JSON schema.

Usage: validate_wire.py SCHEMA TRANSCRIPT
Each line of TRANSCRIPT is one JSON-RPC message the client sent. Requests
and notifications are checked by method, answers to the agent's requests by
the method of the request they answer. Exit status 1 lists every violation.
"""
import json
import sys

import jsonschema

PARAMS = {
    "initialize": "InitializeRequest",
    "authenticate": "AuthenticateRequest",
    "session/new": "NewSessionRequest",
    "session/load": "LoadSessionRequest",
    "session/resume": "ResumeSessionRequest",
    "session/set_mode": "SetSessionModeRequest",
    "session/set_config_option": "SetSessionConfigOptionRequest",
    "session/prompt": "PromptRequest",
    "session/cancel": "CancelNotification",
    "$/cancel_request": "CancelRequestNotification",
}


def main():
    schema_path, transcript_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)

    def check(definition, value):
        sub = {"$schema": schema.get("$schema"), "$defs": schema["$defs"], "$ref": "#/$defs/" + definition}
        return [e.message for e in validator_class(sub).iter_errors(value)]

    problems = []
    checked = 0
    with open(transcript_path, encoding="utf-8") as f:
        lines = [line for line in f if line.strip()]
    for number, line in enumerate(lines, 1):
        message = json.loads(line)
        if message.get("jsonrpc") != "2.0":
            problems.append(f"line {number}: jsonrpc is not \"2.0\"")
        method = message.get("method")
        if method is not None:
            definition = PARAMS.get(method)
            if definition is None:
                problems.append(f"line {number}: unexpected method {method}")
                continue
            envelope = "ClientRequest" if "id" in message else "ClientNotification"
            errors = check(envelope, message) + check(definition, message.get("params"))
        elif "result" in message:
            # The only request the conformance agent sends is a permission request.
            errors = check("ClientResponse", message) + check("RequestPermissionResponse", message["result"])
        else:
            errors = check("ClientResponse", message) + check("Error", message.get("error"))
        checked += 1
        problems += [f"line {number}: {e}" for e in errors]
    for problem in problems:
        print(problem)
    print(f"{checked} messages checked, {len(problems)} problems")
    return 1 if problems or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
