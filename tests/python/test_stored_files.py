"""Stored files under hostile input: a voramctl context name that would lead out of the
credentials folder, and files that are huge or endless, with a real temporary HOME."""

import json
import os

import pytest

import _voram_native as vn
from engine_stub import clean_env, engine  # noqa: F401  (fixtures)

NODES_JSON = json.dumps([{"name": "t", "spec": {"type": "SqlValueNode", "sql_projection": "1",
                                                 "data_view_name": "dv", "data_type": "Int", "column_name": None}}])
DEFAULT_URL = "https://engine.voram.example.com"


def write_voramctl_config(home, context, server):
    store = home / ".voramctl"
    (store / "credentials").mkdir(parents=True)
    (store / "config").write_text(
        f"currentContext: {json.dumps(context)}\ncontexts:\n  {json.dumps(context)}:\n    server: {server}\n"
        f"    oidc:\n      issuer: {server}/\n      clientId: cli\n")
    return store


def listing(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*"))


def test_a_context_name_cannot_lead_out_of_the_credentials_folder(clean_env, engine):
    # An expired token with a refresh token stands where the name would lead: it must be neither
    # sent, nor refreshed, nor replaced.
    home, _ = clean_env
    write_voramctl_config(home, "../../escaped-ctx", engine.url)
    planted = "accessToken: planted\nrefreshToken: r\nexpiresAt: 2000-01-01T00:00:00+00:00\n"
    (home / "escaped-ctx").write_text(planted)
    before = listing(home)
    engine.reply = lambda request: (200, {"Content-Type": "application/json"}, json.dumps(
        {"token_endpoint": engine.url + "/token"} if "well-known" in request.path else
        {"access_token": "fresh", "token_type": "Bearer", "expires_in": 3600}))

    with pytest.raises(RuntimeError, match="No voramctl credentials available for context '../../escaped-ctx'"):
        vn.execute_nodes(NODES_JSON, "t")
    assert engine.requests == []
    assert (home / "escaped-ctx").read_text() == planted
    assert listing(home) == before


def test_huge_and_endless_files_read_as_unreadable(clean_env, engine, run_python, tmp_path):
    # With 2 GiB of address space to spare: the voramctl configuration is a link to /dev/zero, the
    # settings file a 4 GiB sparse file. Loading still gives the defaults instead of running out
    # of memory; a credentials file linked to /dev/zero is a read error of that file.
    home, _ = clean_env
    store = write_voramctl_config(home, "dev", engine.url)
    big = tmp_path / "big.toml"
    with open(big, "wb") as f:
        f.write(b"[engine]\nurl = 'http://big.example'\n")
        f.truncate(4 << 30)
    (store / "config").rename(store / "config.real")
    os.symlink("/dev/zero", store / "config")
    os.symlink("/dev/zero", store / "credentials" / "dev")
    result = run_python(f"""
        import os, resource, _voram_native as vn
        with open("/proc/self/statm") as statm:
            in_use = int(statm.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (in_use + (2 << 30), resource.getrlimit(resource.RLIMIT_AS)[1]))
        print(vn.VoramConfig().url)
        print(vn.VoramConfig(config_path={str(big)!r}).url)
        os.replace({str(store / "config.real")!r}, {str(store / "config")!r})
        try:
            vn.execute_nodes({NODES_JSON!r}, "t")
        except RuntimeError as e:
            print(e)
    """, timeout=120)
    assert result.returncode == 0, result.stderr
    credentials = store / "credentials" / "dev"
    assert result.stdout.splitlines() == [
        DEFAULT_URL, DEFAULT_URL,
        "Engine request failed: voramctl token acquisition failed: Failed to load voramctl credentials: "
        f"failed to read {credentials}: File too large"]
    assert engine.requests == []
