#!/usr/bin/python3
# Gathers a host's modules as facts and brings named modules to a build, through the updater's
# machine-readable output. Each module is updated by its own run of the updater, so one module
# that fails never stops the others; the task fails at the end when any did.

DOCUMENTATION = r"""
module: module_firmware
short_description: Discover modules and bring them to a firmware build
description:
  - Runs C(updater -D --json) on the host and returns the modules it lists as the fact
    C(module_firmware_discovered).
  - For every serial number in I(devices), runs C(updater -G -U -d SERIAL --if-needed --json),
    which downloads the build and updates the module only when it does not already run it.
  - In check mode nothing is downloaded or sent; a module is reported as changed when the
    build it runs differs from the build it would get.
options:
  updater:
    description: The command that runs the updater, as a list (a wrapper may come first).
    type: list
    elements: str
    default: [updater]
  transport:
    description: Where to discover modules.
    type: str
    choices: [USB, TCP]
    default: USB
  router:
    description: Serial number of the router module the modules are reached through.
    type: str
  server_url:
    description: The update server's URL (C(-u)); the updater's default when left out.
    type: str
  devices:
    description: Serial numbers of the modules to bring to I(build); none only gathers facts.
    type: list
    elements: str
    default: []
  build:
    description: A build number, or C(latest) for the build the update server names current.
    type: str
    default: latest
"""

EXAMPLES = r"""
- name: Bring two modules to the current build
  module_firmware:
    transport: TCP
    devices: [40F5849A, 1234ABCD]
"""

RETURN = r"""
ansible_facts:
  description: C(module_firmware_discovered), the modules C(updater -D --json) listed.
  returned: success
  type: dict
modules:
  description: One entry per module in I(devices), with serial, changed, failed, build_before,
    build_after and msg.
  returned: always
  type: list
"""

import json

from ansible.module_utils.basic import AnsibleModule


def _serial(text):
    text = text.strip()
    if text[:2] in ("0x", "0X"):
        text = text[2:]
    return text.upper().zfill(8)


class Updater:
    def __init__(self, module):
        self.module = module
        params = module.params
        self.command = list(params["updater"])
        self.common = []
        if params["server_url"]:
            self.common += ["-u", params["server_url"]]
        self.router = ["-r", _serial(params["router"])] if params["router"] else []

    def run(self, words):
        """The exit status, the JSON document (None when there was none) and standard error."""
        argv = self.command + words + self.common + ["--json"]
        status, out, err = self.module.run_command(argv)
        try:
            document = json.loads(out)
        except ValueError:
            document = None
        if not isinstance(document, dict):
            document = None
        return status, document, err

    @staticmethod
    def failure(status, document, err):
        error = (document or {}).get("error") or {}
        lines = err.strip().splitlines()
        message = error.get("message") or (lines[-1] if lines else "no output")
        cause = error.get("cause")
        return "%s (status %d)%s" % (message, status, "; cause: " + cause if cause else "")


def discover(updater, transport):
    status, document, err = updater.run(["-D", "-t", transport] + updater.router)
    if status != 0 or document is None:
        updater.module.fail_json(msg="discovery failed: " + Updater.failure(status, document, err))
    return document.get("devices", [])


def newest_build(updater, serial):
    """The build C(latest) stands for: the last of the server's list, which is in version order."""
    status, document, err = updater.run(["-B", "-d", serial])
    builds = (document or {}).get("builds") or []
    if status != 0 or not builds:
        return None, Updater.failure(status, document, err) if status != 0 else "no builds"
    return builds[-1]["build"], None


def check_one(updater, serial, build, running):
    result = {"serial": serial, "build_before": running, "changed": False, "failed": False}
    target = int(build) if build != "latest" else None
    if target is None:
        target, why = newest_build(updater, serial)
        if target is None:
            result.update(failed=True, msg="no build to compare with: " + why)
            return result
    result["build_after"] = target
    result["changed"] = running != target
    result["msg"] = "would update to build %d" % target if result["changed"] else "runs build %d" % target
    return result


def update_one(updater, serial, build):
    words = ["-G", "-U", "-d", serial, "--if-needed"] + updater.router
    if build != "latest":
        words += ["-b", build]
    status, document, err = updater.run(words)
    action = (document or {}).get("update") or {}
    result = {
        "serial": serial,
        "build_before": action.get("build_before"),
        "build_after": action.get("build_after"),
        # A module that took part of an image before failing was changed all the same.
        "changed": bool(action.get("changed")),
        "failed": status != 0,
    }
    if status != 0:
        result["msg"] = Updater.failure(status, document, err)
    elif action.get("result") == "not needed":
        result["msg"] = "already runs build %s" % action.get("build_after")
    else:
        result["msg"] = "updated to build %s" % action.get("build_after")
    return result


def main():
    module = AnsibleModule(
        argument_spec=dict(
            updater=dict(type="list", elements="str", default=["updater"]),
            transport=dict(type="str", choices=["USB", "TCP"], default="USB"),
            router=dict(type="str"),
            server_url=dict(type="str"),
            devices=dict(type="list", elements="str", default=[]),
            build=dict(type="str", default="latest"),
        ),
        supports_check_mode=True,
    )
    build = module.params["build"].strip()
    if build != "latest" and not build.isdigit():
        module.fail_json(msg="build must be a build number or latest, not %r" % build)
    updater = Updater(module)
    devices = discover(updater, module.params["transport"])
    running = {device.get("serial"): device.get("build") for device in devices}

    results = []
    for serial in (_serial(text) for text in module.params["devices"]):
        if module.check_mode:
            results.append(check_one(updater, serial, build, running.get(serial)))
        else:
            results.append(update_one(updater, serial, build))

    changed = any(result["changed"] for result in results)
    failed = [result for result in results if result["failed"]]
    if failed:
        module.fail_json(
            msg="%d of %d modules failed: %s"
            % (len(failed), len(results), "; ".join(r["serial"] + ": " + r["msg"] for r in failed)),
            changed=changed,
            modules=results,
        )
    module.exit_json(
        changed=changed, modules=results, ansible_facts={"module_firmware_discovered": devices}
    )


if __name__ == "__main__":
    main()
