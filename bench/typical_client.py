#!/usr/bin/env python3
"""The client most people would write instead: requests.get per page, BeautifulSoup's html.parser.

typical_client.py BASE_URL CA_FILE TITLE LIMIT: same arguments and the same stdout as novela-bench.
"""
import sys
import unicodedata

import requests
from bs4 import BeautifulSoup

USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/87.0.4280.66 Safari/537.36")


def get_results(base_url, ca_file, query, page):
    url = base_url + query + "-resumo-dos-proximos-episodios" + (f"/{page}" if page > 1 else "")
    print("URL final:", url, file=sys.stderr, flush=True)
    response = requests.get(url, headers={"User-Agent": USER_AGENT}, verify=ca_file or True,
                            timeout=120)
    if response.status_code != 200:
        print("Erro durante a solicitação HTTP:", response.status_code, file=sys.stderr)
        return ""
    paragraphs = BeautifulSoup(response.content, "html.parser").find_all("p")
    return "\n".join(p.get_text() for p in paragraphs[:-1]).strip()


def main():
    base_url, ca_file, title, limit = sys.argv[1:5]
    # The site's addresses carry titles without accents.
    decomposed = unicodedata.normalize("NFD", title.replace(" ", "-"))
    query = "".join(c for c in decomposed if not unicodedata.combining(c))
    result = ""
    for page in range(int(limit), 0, -1):
        text = get_results(base_url, ca_file, query, page)
        if not text:
            result = "Nenhum resultado encontrado."
            break
        result += text + "\n\n"
    sys.stdout.buffer.write(result.encode("utf-8"))


if __name__ == "__main__":
    main()
