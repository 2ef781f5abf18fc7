"""VoramConfig: arguments over loaded settings, the URL check, properties and the masked repr;
loading from files and the environment; the process-wide default configuration."""

import inspect
import json
import textwrap
from pathlib import Path

import pytest

import _voram_native as vn
from engine_stub import clean_env, engine  # noqa: F401  (fixtures)

BUILT_IN_URL = "https://engine.voram.example.com"
ENGINE_PATH = "/api/v1/calculate/single"
URL_SETTINGS = ["url", "oauth_issuer", "oauth_authorize_endpoint", "oauth_token_endpoint"]
NODES_JSON = json.dumps([{"name": "t", "spec": {"type": "SqlValueNode", "sql_projection": "1",
                                                 "data_view_name": "dv", "data_type": "Int", "column_name": None}}])


def test_defaults_without_file_or_environment(clean_env):
    config = vn.VoramConfig()
    assert (config.url, config.timeout_seconds, config.auth_token, config.tenant, config.tls_no_verify) == (
        BUILT_IN_URL, 120, None, None, False)
    assert repr(config) == (f"VoramConfig(url='{BUILT_IN_URL}', timeout_seconds=120, auth_token=None, tenant=None, "
                            "tls_no_verify=false, oauth=None)")


def test_arguments_and_repr(clean_env):
    config = vn.VoramConfig(url="http://engine.local:8080/", timeout_seconds=5, auth_token="tok",
                            tenant="acme", tls_no_verify=True, oauth_client_id="cid", oauth_client_secret="cs",
                            oauth_scopes=("read", "write"))
    assert config.url == "http://engine.local:8080/"
    assert config.auth_token == "tok"
    assert repr(config) == ("VoramConfig(url='http://engine.local:8080/', timeout_seconds=5, auth_token='***', "
                            "tenant='acme', tls_no_verify=true, oauth=configured)")
    # A password inside the URL is hidden as well.
    assert "pw" not in repr(vn.VoramConfig(url="https://user:pw@engine.local/"))
    # None counts as not given.
    assert repr(vn.VoramConfig(url=None, timeout_seconds=None, tls_no_verify=None)) == repr(vn.VoramConfig())


@pytest.mark.parametrize("kwargs, error, message", [
    ({"url": ""}, ValueError, "Invalid API URL: relative URL without a base"),
    ({"url": "http://"}, ValueError, "Invalid API URL: empty host"),
    ({"url": "/api"}, ValueError, "Invalid API URL: relative URL without a base"),
    ({"url": "http://h:70000"}, ValueError, "Invalid API URL: invalid port number"),
    ({"url": "http://%ff%fe.example/"}, ValueError, "Invalid API URL: invalid international domain name"),
    ({"url": "http:%8b"}, ValueError, "Invalid API URL: invalid international domain name"),
    ({"url": "http://\u00ad/"}, ValueError, "Invalid API URL: empty host"),
    ({"timeout_seconds": -1}, OverflowError, None),
    ({"timeout_seconds": 2 ** 64}, OverflowError, None),
    ({"timeout_seconds": "5"}, TypeError, None),
    ({"oauth_scopes": "openid"}, TypeError, "argument 'oauth_scopes': Can't extract `str` to `Vec`"),
    ({"tls_no_verify": 1}, TypeError, "argument 'tls_no_verify': 'int' object cannot be converted to 'PyBool'"),
    ({"tenant": 5}, TypeError, "argument 'tenant': 'int' object cannot be converted to 'PyString'"),
])
def test_constructor_errors(clean_env, kwargs, error, message):
    with pytest.raises(error) as info:
        vn.VoramConfig(**kwargs)
    if message:
        assert str(info.value) == message


def test_a_scheme_like_host_passes_the_constructor(clean_env):
    assert vn.VoramConfig(url="engine.local:8080").url == "engine.local:8080"


def test_properties_are_read_only_and_introspection(clean_env):
    config = vn.VoramConfig()
    for name in ("url", "timeout_seconds", "auth_token", "tenant", "tls_no_verify"):
        with pytest.raises(AttributeError):
            setattr(config, name, None)
    assert list(inspect.signature(vn.VoramConfig).parameters) == [
        "url", "timeout_seconds", "auth_token", "tenant", "config_path", "tls_no_verify", "oauth_client_id",
        "oauth_client_secret", "oauth_issuer", "oauth_authorize_endpoint", "oauth_token_endpoint", "oauth_scopes"]
    assert vn.VoramConfig.__doc__.startswith("Python wrapper for VoramClientConfig.")


def test_settings_from_the_file_and_environment(clean_env, monkeypatch):
    home, work = clean_env
    (work / "voram.toml").write_text('[engine]\nurl = "http://file.local"\ntimeout_seconds = 30\ntenant = "f"\n')
    assert (vn.VoramConfig().url, vn.VoramConfig().timeout_seconds) == ("http://file.local", 30)
    monkeypatch.setenv("VORAM_API_TIMEOUT_SECONDS", "45")
    monkeypatch.setenv("voram_api_tls_no_verify", "true")
    config = vn.VoramConfig()
    assert (config.timeout_seconds, config.tls_no_verify, config.tenant) == (45, True, "f")
    # Arguments win over both layers.
    assert vn.VoramConfig(tenant="arg").tenant == "arg"
    # One setting of the wrong type drops every layer.
    monkeypatch.setenv("VORAM_API_TLS_NO_VERIFY", "yes")
    monkeypatch.delenv("voram_api_tls_no_verify")
    assert repr(vn.VoramConfig()) == repr(vn.VoramConfig(url=BUILT_IN_URL))
    assert vn.VoramConfig().tenant is None


def test_config_path_is_the_only_file_tried(clean_env, monkeypatch):
    home, work = clean_env
    (work / "voram.toml").write_text('[engine]\ntenant = "local"\n')
    (home / ".voram").mkdir()
    (home / ".voram" / "config.toml").write_text('[engine]\ntenant = "home"\n')
    (work.parent / "conf").mkdir()
    (work.parent / "conf" / "app.toml").write_text('[engine]\ntenant = "parent"\n')
    assert vn.VoramConfig().tenant == "local"
    assert vn.VoramConfig(config_path="conf/app.toml").tenant == "parent"
    assert vn.VoramConfig(config_path="missing.toml").tenant is None
    (work / "voram.toml").unlink()
    assert vn.VoramConfig().tenant == "home"
    (home / ".voram" / "config.toml").write_text("[engine\n")
    assert vn.VoramConfig().tenant is None


def test_default_configuration_loads_once_and_shares_one_client(clean_env, engine, run_python):
    engine.answer_json({"result": "ok"})
    clean_env[1].joinpath("voram.toml").write_text(f'[engine]\nurl = "{engine.url}"\n')
    result = run_python(f"""
        import logging, os, _voram_native as vn
        logging.basicConfig(level=logging.DEBUG, format="%(name)s|%(message)s")
        nodes = {NODES_JSON!r}
        print(vn.execute_nodes(nodes, "t"))
        os.remove("voram.toml")  # read only on the first use of the default
        print(vn.execute_nodes(nodes, "t"))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["ok", "ok"]
    lines = result.stderr.splitlines()
    assert lines.count("_voram_native.table_builder|No config provided, using default") == 2
    assert sum(line.startswith("_voram_native.api_client|Voram API client created") for line in lines) == 1
    assert len(engine.requests) == 2


# -------------------------------------------------------------------- URLs holding a NUL character


def nul_refusal(setting, where):
    return f"Invalid {'API' if setting == 'url' else 'OAuth'} URL: {where} holds a NUL character"


@pytest.mark.parametrize("source, setting", [("argument", s) for s in URL_SETTINGS] +
                         [("file", s) for s in URL_SETTINGS] + [("voramctl", "url")])
def test_a_url_holding_a_nul_is_refused_naming_where_it_was_set(clean_env, engine, source, setting):
    home, work = clean_env
    arguments = {}
    if source == "argument":
        arguments[setting] = engine.url + "/base\x00/other"
        where = f"the argument {setting}"
    elif source == "file":
        (work / "voram.toml").write_text(f'[engine]\n{setting} = "{engine.url}/base\\u0000/other"\n')
        where = f"engine.{setting} in {Path.cwd() / 'voram.toml'}"
    else:
        (home / ".voramctl").mkdir()
        (home / ".voramctl" / "config").write_text(
            f'currentContext: work\ncontexts:\n  work:\n    server: "{engine.url}/base\\0/other"\n')
        where = "the server of voramctl context 'work'"
    with pytest.raises(ValueError) as info:
        vn.VoramConfig(**arguments)
    assert str(info.value) == nul_refusal(setting, where)
    assert "127.0.0.1" not in str(info.value)
    # A URL without a NUL given for the setting is in effect instead, and is used as it is.
    config = vn.VoramConfig(**{setting: engine.url}, auth_token="Bearer t")
    if setting == "url":
        vn.execute_nodes(NODES_JSON, "t", config=config)
        assert [r.path for r in engine.requests] == [ENGINE_PATH]
    else:
        assert engine.requests == []


def test_the_default_configuration_holding_a_nul_url_refuses_every_call(clean_env, engine, run_python):
    clean_env[1].joinpath("voram.toml").write_text(f'[engine]\nurl = "{engine.url}/base\\u0000/other"\n')
    result = run_python(f"""
        import os, _voram_native as vn
        try:
            vn.execute_nodes({NODES_JSON!r}, "t")
        except ValueError as error:
            print(error)
        os.remove("voram.toml")  # read only on the first use of the default
        try:
            vn.TableBuilder([vn.sql_column("amount", "Float", "sales", "SUM(x)")]).execute()
        except ValueError as error:
            print(error)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [nul_refusal("url", f"engine.url in {Path.cwd() / 'voram.toml'}")] * 2
    assert engine.requests == []
