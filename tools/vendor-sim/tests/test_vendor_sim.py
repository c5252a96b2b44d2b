"""The vendor simulator seen from outside: real TLS, real DNS packets, real curl."""

import base64
import concurrent.futures
import http.client
import json
import os
import ssl
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import simctl  # noqa: E402
from cryptography.exceptions import InvalidSignature  # noqa: E402
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey  # noqa: E402

BUILD_DIR = os.environ["VARNELO_BUILD_DIR"]
CA = os.path.join(BUILD_DIR, "vendor-sim", "ca.pem")
CONFIG_ID = "abcdefgh01234567"


def verifies(public_b64: str, envelope: dict) -> bool:
    key = Ed25519PublicKey.from_public_bytes(base64.b64decode(public_b64))
    try:
        key.verify(base64.b64decode(envelope["sig"]), envelope["data"].encode("utf-8"))
        return True
    except InvalidSignature:
        return False


SIM = None


def setUpModule():
    global SIM
    SIM = simctl.start(BUILD_DIR, proxy_listen="127.0.0.1:0")


def tearDownModule():
    SIM.stop()


class SimTestCase(unittest.TestCase):
    tls = ssl.create_default_context(cafile=CA)

    def setUp(self):
        self.sim = SIM
        self.sim.set_script([])
        self.sim.set_dns()
        self.sim.clear_logs()

    def request(self, method, path, headers=None):
        connection = http.client.HTTPSConnection("localhost", self.sim.https_port,
                                                 context=self.tls, timeout=20)
        try:
            connection.request(method, path, headers=headers or {})
            response = connection.getresponse()
            headers = {k.lower(): v for k, v in response.getheaders()}
            return response.status, headers, response.read()
        finally:
            connection.close()

    def curl(self, path, *options):
        port = self.sim.https_port
        return subprocess.run(
            ["curl", "-sS", "--max-time", "20", "--cacert", CA,
             "--resolve", f"api.varnelo.test:{port}:127.0.0.1", *options, self.sim.url(path)],
            capture_output=True, timeout=60)

    def txt_records(self, server):
        rcode, truncated, answers = simctl.dns_query(server, "txt.varnelo.test", tcp=True)
        self.assertEqual((rcode, truncated), (0, False))
        return [b"".join(simctl.txt_strings(answer)).decode() for answer in answers]


class ConfigService(SimTestCase):
    def fetch(self, headers=None):
        status, head, body = self.request("GET", f"/config/{CONFIG_ID}?ts=1", headers)
        return status, head, json.loads(body) if status == 200 else body

    def test_envelope_verifies_with_the_published_key_in_both_forms(self):
        data = 'line "one"\nline two ü'
        record = self.txt_records(self.sim.dns)[0]
        published = dict(entry.split("=", 1) for entry in record.split("; "))
        self.sim.publish_config(CONFIG_ID, data, kid="k2")
        status, _, envelope = self.fetch()
        self.assertEqual(status, 200)
        self.assertEqual((envelope["data"], envelope["kid"]), (data, "k2"))
        self.assertTrue(verifies(published["k2"], envelope))
        self.sim.publish_config(CONFIG_ID, data, form="array")
        _, _, (array_data, sig, kid) = self.fetch()
        self.assertTrue(verifies(published[kid], {"data": array_data, "sig": sig}))

    def test_bad_signature_and_foreign_signer_do_not_verify(self):
        for options in ({"bad_signature": True}, {"sign_kid": "k2"}, {"sign_kid": "nobody"}):
            self.sim.publish_config(CONFIG_ID, "x", **options)
            _, _, envelope = self.fetch()
            self.assertFalse(verifies(self.sim.public_keys["k1"], envelope), options)

    def test_resigning_gives_a_new_valid_signature_each_time(self):
        self.sim.publish_config(CONFIG_ID, "same", resign_each_request=True)
        first, second = self.fetch()[2], self.fetch()[2]
        self.assertNotEqual(first["sig"], second["sig"])
        for envelope in (first, second):
            self.assertTrue(verifies(self.sim.public_keys["k1"], envelope))

    def test_validators_give_304_and_a_missing_config_404(self):
        self.sim.publish_config(CONFIG_ID, "v", last_modified="Mon, 01 Jan 2024 00:00:00 GMT")
        _, head, _ = self.fetch()
        self.assertEqual(self.fetch({"If-None-Match": head["etag"]})[0], 304)
        self.assertEqual(self.fetch({"If-Modified-Since": head["last-modified"]})[0], 304)
        self.assertEqual(self.fetch({"If-None-Match": '"other"',
                                     "If-Modified-Since": head["last-modified"]})[0], 200)
        self.sim.withdraw_config(CONFIG_ID)
        self.assertEqual(self.fetch()[0], 404)

    def test_requests_are_logged_with_query_and_headers(self):
        self.request("GET", "/config/x?ts=7&host=edge+01&uid=%26", {"User-Agent": "ua/1"})
        (logged,) = self.sim.requests()
        self.assertEqual(logged["path"], "/config/x")
        self.assertEqual(logged["query"], {"ts": "7", "host": "edge 01", "uid": "&"})
        self.assertEqual(logged["raw_query"], "ts=7&host=edge+01&uid=%26")
        self.assertEqual(logged["headers"]["user-agent"], "ua/1")
        self.assertEqual(logged["sni"], "localhost")


class KeyRecords(SimTestCase):
    def test_addresses_under_the_domain_only(self):
        self.assertEqual(simctl.dns_query(self.sim.dns, "dl.varnelo.test", "A"),
                         (0, False, [bytes([127, 0, 0, 1])]))
        self.assertEqual(simctl.dns_query(self.sim.dns, "api.varnelo.test", "AAAA"), (0, False, []))
        self.assertEqual(simctl.dns_query(self.sim.dns, "example.com", "A")[0], 3)

    def test_records_from_dns_json_with_key_references_and_long_texts(self):
        long_text = "k1={pub:k1}; " + "pad=" + "p" * 600
        self.sim.set_dns(txt=[long_text, ["k2=", "{pub:k2}"]], fallback_txt=["k9=abc"])
        rcode, _, answers = simctl.dns_query(self.sim.dns, "txt.varnelo.test", tcp=True)
        self.assertEqual([len(s) for s in simctl.txt_strings(answers[0])], [255, 255, 143])
        self.assertEqual(self.txt_records(self.sim.dns),
                         [long_text.replace("{pub:k1}", self.sim.public_keys["k1"]),
                          "k2=" + self.sim.public_keys["k2"]])
        self.assertEqual(self.txt_records(self.sim.fallback_dns), ["k9=abc"])

    def test_oversized_udp_answer_is_truncated(self):
        self.sim.set_dns(txt=["x" * 700])
        self.assertEqual(simctl.dns_query(self.sim.dns, "txt.varnelo.test"), (0, True, []))

    def test_failure_modes_and_query_log(self):
        self.sim.set_dns(txt=[], txt_rcode="NOERROR", fallback_txt_rcode="drop")
        self.assertEqual(simctl.dns_query(self.sim.dns, "txt.varnelo.test"), (0, False, []))
        self.assertIsNone(simctl.dns_query(self.sim.fallback_dns, "txt.varnelo.test", timeout=1))
        self.sim.set_dns(txt_rcode="SERVFAIL")
        self.assertEqual(simctl.dns_query(self.sim.dns, "txt.varnelo.test")[0], 2)
        self.assertEqual([(q["server"], q["type"]) for q in self.sim.dns_log()],
                         [("primary", "TXT"), ("fallback", "TXT"), ("primary", "TXT")])


class SoftwareService(SimTestCase):
    def test_redirect_and_text_answers(self):
        url = f"https://dl.varnelo.test:{self.sim.https_port}/files/core"
        self.sim.publish_software(CONFIG_ID, url)
        status, head, _ = self.request("GET", f"/software/{CONFIG_ID}")
        self.assertEqual((status, head["location"]), (302, url))
        self.sim.publish_software(CONFIG_ID, url, mode="body", body=f" {url}\n")
        self.assertEqual(self.request("GET", f"/software/{CONFIG_ID}")[::2],
                         (200, f" {url}\n".encode()))
        self.sim.withdraw_software(CONFIG_ID)
        self.assertEqual(self.request("GET", f"/software/{CONFIG_ID}")[0], 404)


class DownloadHost(SimTestCase):
    CONTENT = bytes(range(256)) * 400

    def setUp(self):
        super().setUp()
        self.md5 = self.sim.publish_core("core", self.CONTENT)

    def test_head_and_get_carry_md5_length_and_date(self):
        for method in ("HEAD", "GET"):
            status, head, body = self.request(method, "/files/core")
            self.assertEqual(status, 200)
            self.assertEqual(head["etag"], f'"{self.md5}"')
            self.assertEqual(head["content-length"], str(len(self.CONTENT)))
            self.assertIn("GMT", head["last-modified"])
            self.assertEqual(body, b"" if method == "HEAD" else self.CONTENT)

    def test_ranges(self):
        status, head, body = self.request("GET", "/files/core", {"Range": "bytes=100000-"})
        self.assertEqual((status, head["content-range"]), (206, "bytes 100000-102399/102400"))
        self.assertEqual(body, self.CONTENT[100000:])
        status, head, _ = self.request("GET", "/files/core", {"Range": "bytes=102400-"})
        self.assertEqual((status, head["content-range"]), (416, "bytes */102400"))
        self.sim.add_rule(path_prefix="/files/", ignore_range=True)
        self.assertEqual(self.request("GET", "/files/core", {"Range": "bytes=5-"})[0], 200)

    def test_not_modified_for_any_spelling_of_the_md5(self):
        for tag in (f'"{self.md5}"', f'W/"{self.md5.upper()}"', self.md5):
            self.assertEqual(self.request("HEAD", "/files/core", {"If-None-Match": tag})[0], 304)
        _, head, _ = self.request("HEAD", "/files/core")
        self.assertEqual(self.request("HEAD", "/files/core",
                                      {"If-Modified-Since": head["last-modified"]})[0], 304)
        self.assertEqual(self.request("HEAD", "/files/core", {"If-None-Match": '"0"'})[0], 200)

    def test_etag_spellings_from_the_meta_file(self):
        cases = {"weak": f'W/"{self.md5}"', "upper": f'"{self.md5.upper()}"', "none": None}
        for style, expected in cases.items():
            self.sim.publish_core("core", self.CONTENT, etag_style=style, last_modified=None)
            _, head, _ = self.request("HEAD", "/files/core")
            self.assertEqual(head.get("etag"), expected)
            self.assertNotIn("last-modified", head)

    def test_connection_cut_after_some_bytes(self):
        self.sim.add_rule(path_prefix="/files/", drop_after_bytes=1000)
        result = self.curl("/files/core", "-o", "/dev/null", "-w", "%{size_download}")
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"1000")


class ScriptedAnswers(SimTestCase):
    def test_rules_are_consumed_in_order(self):
        self.sim.set_script([{"path_prefix": "/config/", "status": 503, "times": 2},
                             {"method": "HEAD", "status": 418},
                             {"path_prefix": "/config/", "body": "third"}])
        statuses = [self.request("GET", "/config/x")[::2] for _ in range(4)]
        self.assertEqual(statuses, [(503, b""), (503, b""), (200, b"third"), (404, statuses[3][1])])
        self.assertEqual([rule["status"] for rule in self.sim.script()], [418])

    def test_parallel_requests_consume_each_use_once(self):
        self.sim.set_script([{"status": 503, "times": 3}])
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            statuses = list(pool.map(lambda _: self.request("GET", "/nothing")[0], range(12)))
        self.assertEqual(statuses.count(503), 3)

    def test_delivery_variants_reach_curl_intact(self):
        self.sim.add_rule(body_size=5000, gzip=True, chunked=True)
        result = self.curl("/x", "--compressed", "-D", "-", "-o", "/dev/null")
        self.assertIn(b"content-encoding: gzip", result.stdout)
        self.assertIn(b"transfer-encoding: chunked", result.stdout)
        self.sim.add_rule(body="close-delimited", announce_length=False, headers={"x-a": "1"})
        result = self.curl("/x", "-i")
        self.assertNotIn(b"content-length", result.stdout)
        self.assertIn(b"x-a: 1", result.stdout)
        self.assertTrue(result.stdout.endswith(b"close-delimited"))

    def test_waits_before_the_head_and_before_the_body(self):
        for wait in ("delay_seconds", "stall_seconds"):
            self.sim.add_rule(body="late", **{wait: 30})
            result = self.curl("/x", "--max-time", "1")
            self.assertEqual(result.returncode, 28, wait)  # curl's time-out

    def test_header_values_may_hold_any_text(self):
        self.sim.add_rule(status=302, headers={"location": "/files/\u00fc"})
        self.assertIn(b"location: /files/\xc3\xbc\r\n", self.curl("/x", "-i").stdout)


class ConnectProxy(SimTestCase):
    def test_tunnels_to_the_simulator_and_logs_the_target(self):
        self.sim.publish_config(CONFIG_ID, "via proxy")
        port = self.sim.https_port
        result = subprocess.run(
            ["curl", "-sS", "--max-time", "20", "--cacert", CA,
             "-x", f"http://127.0.0.1:{self.sim.proxy_port}", self.sim.url(f"/config/{CONFIG_ID}")],
            capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["data"], "via proxy")
        self.assertEqual([e["target"] for e in self.sim.proxy_log()], [f"api.varnelo.test:{port}"])

    def test_refuses_targets_off_loopback(self):
        result = subprocess.run(
            ["curl", "-sS", "--max-time", "20", "-x", f"http://127.0.0.1:{self.sim.proxy_port}",
             "https://example.com/"], capture_output=True, timeout=60)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(b"502", result.stderr)


if __name__ == "__main__":
    unittest.main()
