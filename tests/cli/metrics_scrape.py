"""Fetches /metrics from the URL given (a node_exporter on loopback) and prints the samples of
the watch and of the textfile collector as JSON lines, as prometheus_client's parser reads them.
Run by Debian's /usr/bin/python3, which has python3-prometheus-client."""
import json
import sys
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

# Straight to the loopback address, whatever proxy the environment names.
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
with opener.open(sys.argv[1], timeout=60) as response:
    text = response.read().decode("utf-8")
for family in text_string_to_metric_families(text):
    for sample in family.samples:
        if sample.name.startswith(("tarnel_", "node_textfile_scrape_error")):
            print(json.dumps({"name": sample.name, "type": family.type,
                              "labels": sample.labels, "value": sample.value},
                             ensure_ascii=False))
