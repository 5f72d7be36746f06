#!/usr/bin/env python3
"""Summary pages shaped like a WordPress article of a Portuguese TV-guide site, from a fixed seed.

Each page is 130-190 KB of HTML: head scripts and styles, navigation, 20-60 paragraphs of accented
text with links and emphasis, a sidebar, a footer and a last paragraph of page links. The same
seed, title and page number always give the same bytes, so every run serves the same site.
"""
import argparse
import gzip
import html
import os
import random
import sys
import unicodedata

SEED = 20240615
SUFFIX = "-resumo-dos-proximos-episodios"

NAMES = ["Helena", "Otávio", "Luísa", "Joaquim", "Conceição", "Inês", "Sebastião", "Márcia",
         "Caetano", "Jéssica", "Antônio", "Lúcia", "Bárbara", "Estêvão", "Glória", "Raimundo",
         "Tereza", "Vinícius", "Zé Paulo", "Flávia"]
PLACES = ["na fazenda", "no hospital", "na delegacia", "no restaurante", "na mansão dos Albuquerque",
          "no ateliê", "na praça", "no escritório", "na igreja", "no aeroporto", "na pensão",
          "no salão de beleza", "na redação do jornal", "no galpão abandonado"]
VERBS = ["descobre", "confessa", "esconde", "revela", "desconfia de", "enfrenta", "perdoa",
         "chantageia", "abraça", "persegue", "protege", "beija", "acusa", "ameaça", "consola",
         "reencontra", "desmascara", "visita"]
OBJECTS = ["o segredo da família", "a herança", "uma carta antiga", "o verdadeiro pai",
           "a gravação comprometedora", "o anel de noivado", "as fotos do acidente",
           "a certidão de nascimento", "um bilhete anônimo", "o cofre da empresa",
           "a mala de dinheiro", "o diário da avó", "a chave do porão"]
TAILS = ["e fica sem reação", "diante de todos", "às escondidas", "depois de muita hesitação",
         "sem saber que está sendo observado", "para surpresa de", "e a discussão termina em lágrimas",
         "e promete vingança", "e decide contar tudo à polícia", "enquanto a chuva cai lá fora",
         "e ninguém acredita na história", "e a notícia se espalha pela cidade"]
CONNECTORS = ["Enquanto isso,", "Mais tarde,", "No dia seguinte,", "Logo depois,", "À noite,",
              "Sem perder tempo,", "Desconfiada,", "Aflito,", "Pouco antes do casamento,",
              "Na manhã de sábado,"]
WEEKDAYS = ["Segunda-feira", "Terça-feira", "Quarta-feira", "Quinta-feira", "Sexta-feira",
            "Sábado"]
MENU = ["Novelas", "Resumos", "Séries", "Famosos", "Reality shows", "Programação", "Cinema",
        "Música", "Esportes", "Horóscopo", "Receitas", "Últimas notícias"]


def slug(name):
    return name.lower().replace(" ", "-")


def sentence(rng):
    subject = rng.choice(NAMES)
    words = [rng.choice(CONNECTORS), subject, rng.choice(VERBS), rng.choice(OBJECTS),
             rng.choice(PLACES), rng.choice(TAILS)]
    if words[-1].endswith("de"):
        words.append(rng.choice(NAMES))
    if rng.random() < 0.3:
        words.insert(2, "&#8211; que não dorme há dias &#8211;")
    return " ".join(words) + rng.choice([".", ".", ".", "!", "&#8230;"])


def paragraph_html(rng, site_url):
    """One paragraph's inner HTML: sentences with a link, emphasis and typographic quotes."""
    parts = []
    for _ in range(rng.randint(2, 5)):
        text = sentence(rng)
        roll = rng.random()
        if roll < 0.25:
            name = rng.choice(NAMES)
            text = text.replace(name, f'<a href="{site_url}personagem/{slug(name)}/">{name}</a>', 1)
        elif roll < 0.45:
            text = f"<strong>{text}</strong>"
        elif roll < 0.6:
            text = f"<em>{text}</em>"
        elif roll < 0.7:
            text = f"{rng.choice(NAMES)} diz: &#8220;{text}&#8221;"
        parts.append(text)
    return " ".join(parts)


def inner_text(fragment):
    """The text content of a paragraph's inner HTML, as a browser's DOM would give it."""
    out = []
    inside_tag = False
    for char in fragment:
        if char == "<":
            inside_tag = True
        elif char == ">":
            inside_tag = False
        elif not inside_tag:
            out.append(char)
    return html.unescape("".join(out))


def style_block(rng, rules):
    lines = []
    for _ in range(rules):
        selector = "." + rng.choice(["wp", "td", "jeg", "site", "entry", "widget", "menu"]) + "-" + \
            "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(4, 10)))
        props = ";".join(
            f"{rng.choice(['margin', 'padding', 'font-size', 'line-height', 'width', 'top'])}:"
            f"{rng.randint(0, 48)}px" for _ in range(rng.randint(2, 6)))
        lines.append(f"{selector}{{{props};color:#{rng.randrange(16**6):06x}}}")
    return "\n".join(lines)


def script_block(rng, statements):
    lines = ["(function(w,d){"]
    for i in range(statements):
        name = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(6))
        lines.append(f"var {name}{i}=d.querySelectorAll('.{name}');"
                     f"w.__cfg&&w.__cfg.push({{id:{rng.randrange(10**6)},k:'{name}',"
                     f"t:{rng.random():.6f}}});")
    lines.append("})(window,document);")
    return "\n".join(lines)


def svg_icon(rng):
    points = " ".join(f"{rng.uniform(0, 24):.2f},{rng.uniform(0, 24):.2f}" for _ in range(12))
    return (f'<svg class="icon" viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">'
            f'<path d="M{points}Z"></path></svg>')


def markup_block(rng, site_url):
    """A theme's related-posts grid with share buttons: the bulk of a real page's body markup."""
    cards = []
    for _ in range(rng.randint(8, 14)):
        post = f"{site_url}{rng.randrange(10**6)}/{slug(rng.choice(NAMES))}-{slug(rng.choice(VERBS))}/"
        image = f"{site_url}wp-content/uploads/2024/12/cena-{rng.randrange(10**5)}"
        cards.append(
            f'<article class="jeg_post jeg_pl_md_2 format-standard"><div class="jeg_thumb">'
            f'<a href="{post}"><div class="thumbnail-container animate-lazy size-715">'
            f'<img width="350" height="250" src="data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP'
            f'///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7" class="attachment-jnews-350x250 lazyload '
            f'wp-post-image" alt="{rng.choice(NAMES)}" data-src="{image}-350x250.jpg" '
            f'data-srcset="{image}-350x250.jpg 350w, {image}-120x86.jpg 120w" data-sizes="auto">'
            f'</div></a></div><div class="jeg_postblock_content"><h3 class="jeg_post_title">'
            f'<a href="{post}">{rng.choice(NAMES)} {rng.choice(VERBS)} {rng.choice(OBJECTS)}</a>'
            f'</h3><div class="jeg_post_meta"><div class="jeg_meta_date"><a href="{post}">'
            f'<i class="fa fa-clock-o"></i> {rng.randint(1, 28)} de dezembro de 2024</a></div>'
            f'<div class="jeg_meta_comment"><a href="{post}#comments"><i class="fa fa-comment-o">'
            f"</i> {rng.randint(0, 90)}</a></div></div></div></article>")
    shares = "".join(
        f'<a href="https://{network}.example/share?u={site_url}{rng.randrange(10**6)}/" '
        f'class="jeg_btn-{network} expanded" rel="nofollow">{svg_icon(rng)}<span>{label}</span></a>'
        for network, label in [("facebook", "Compartilhar"), ("twitter", "Tweetar"),
                               ("whatsapp", "Enviar"), ("telegram", "Enviar"),
                               ("pinterest", "Salvar")])
    return (f'<div class="jeg_share_button share-float jeg_sticky_share clearfix"><div '
            f'class="jeg_share_float_container">{shares}</div></div><div class="jnews_related_post'
            f'_container"><div class="jeg_postblock_22 jeg_postblock jeg_module_hook jeg_col_3o3">'
            f'<div class="jeg_block_heading"><h3 class="jeg_block_title"><span>Leia também</span>'
            f'</h3></div><div class="jeg_posts_wrap"><div class="jeg_posts jeg_load_more_flag">'
            + "".join(cards) + "</div></div></div></div>\n")


def nav(site_url):
    items = "".join(
        f'<li class="menu-item menu-item-type-taxonomy"><a href="{site_url}{slug(item)}/">'
        f"{item}</a></li>" for item in MENU)
    return (f'<nav id="site-navigation" class="main-navigation"><ul id="primary-menu" class="menu">'
            f"{items}</ul></nav>")


def sidebar(rng, site_url):
    posts = "".join(
        f'<li><a href="{site_url}{rng.randrange(10**5)}/">{rng.choice(NAMES)} '
        f"{rng.choice(VERBS)} {rng.choice(OBJECTS)}</a><span class=\"post-date\">"
        f"{rng.randint(1, 28)} de dezembro</span></li>" for _ in range(25))
    tags = " ".join(f'<a href="{site_url}tag/{slug(t)}/" class="tag-cloud-link">{t}</a>'
                    for t in MENU)
    return (f'<aside id="secondary" class="widget-area"><section class="widget widget_recent_entries">'
            f'<h2 class="widget-title">Posts recentes</h2><ul>{posts}</ul></section>'
            f'<section class="widget widget_tag_cloud"><div class="tagcloud">{tags}</div></section>'
            f"</aside>")


def footer(site_url):
    links = " | ".join(f'<a href="{site_url}{slug(item)}/">{item}</a>' for item in MENU)
    return (f'<footer id="colophon" class="site-footer"><div class="site-info">{links}'
            f'<div class="copyright">&copy; 2024 Guia da TV &#8211; todos os direitos reservados'
            f"</div></div></footer>")


def page(title, page_number, pages, site_url="https://guia.example/"):
    """(HTML text, paragraph texts) of one page; the texts are what the reader must show."""
    rng = random.Random(f"{SEED}:{title}:{page_number}")
    target = rng.randint(132_000, 186_000)
    paragraphs = [paragraph_html(rng, site_url) for _ in range(rng.randint(20, 60))]
    paragraphs[0] = f"<strong>{WEEKDAYS[page_number % 6]}</strong> &#8211; {paragraphs[0]}"
    page_links = " ".join(
        f'<a href="{site_url}{title.replace(" ", "-")}{SUFFIX}/{n}/" class="post-page-numbers">{n}</a>'
        for n in range(1, pages + 1))
    article = (f'<article id="post-{rng.randrange(10**6)}" class="post type-post status-publish">'
               f'<header class="entry-header"><h1 class="entry-title">{html.escape(title)}: resumo '
               f"dos próximos capítulos</h1></header><div class=\"entry-content\">\n"
               + "\n".join(f"<p>{p}</p>" for p in paragraphs)
               + f'\n<figure class="wp-block-image"><img src="{site_url}wp-content/uploads/'
               f'{rng.randrange(10**6)}.jpg" alt="Cena da novela"></figure>\n'
               f'<p class="post-nav-links">Páginas: {page_links}</p></div></article>')
    body = (f'<body class="post-template-default single single-post"><div id="page" class="site">'
            f'<header id="masthead" class="site-header"><div class="site-branding">'
            f'<a href="{site_url}" rel="home">Guia da TV</a></div>{nav(site_url)}</header>'
            f'<div id="content" class="site-content"><main id="main" class="site-main">{article}'
            f"</main>{sidebar(rng, site_url)}</div>{footer(site_url)}</div>\n")
    head_start = (f'<!DOCTYPE html>\n<html lang="pt-BR">\n<head>\n<meta charset="UTF-8">\n'
                  f'<meta name="viewport" content="width=device-width, initial-scale=1">\n'
                  f"<title>{html.escape(title)} &#8211; resumo dos próximos episódios</title>\n"
                  f'<link rel="stylesheet" href="{site_url}wp-includes/css/dist/block-library/'
                  f'style.min.css?ver=6.4.2" media="all">\n'
                  f'<script type="application/ld+json">{{"@context":"https://schema.org",'
                  f'"@type":"NewsArticle","headline":"{html.escape(title)}"}}</script>\n')
    # About a third of the rest is inline styles and scripts in the head, the others theme markup.
    filler_budget = target - len(head_start.encode()) - len(body.encode()) - 40
    head_budget = filler_budget // 3
    styles, scripts, blocks = [], [], []
    while filler_budget > 0:
        if filler_budget > head_budget:
            block = f'<div class="jeg_ad jeg_ad_article">{markup_block(rng, site_url)}</div>'
            blocks.append(block)
        elif rng.random() < 0.55:
            block = f'<style id="inline-css-{len(styles)}">\n{style_block(rng, 30)}\n</style>\n'
            styles.append(block)
        else:
            block = f'<script id="inline-js-{len(scripts)}">\n{script_block(rng, 20)}\n</script>\n'
            scripts.append(block)
        filler_budget -= len(block.encode())
    after_article = body.index("</main>")
    body = body[:after_article] + "".join(blocks) + body[after_article:]
    document = head_start + "".join(styles) + "".join(scripts) + "</head>\n" + body + \
        "<script>window.__cfg=[];</script>\n</body>\n</html>\n"
    return document, [inner_text(p) for p in paragraphs]


def page_text(paragraphs):
    """What the reader shows for one page: every paragraph but the page links, one per line."""
    return "\n".join(paragraphs).strip()


def address_query(title):
    """The title as addresses carry it: spaces made hyphens, Latin diacritics dropped (enough for
    the Portuguese titles used here)."""
    decomposed = unicodedata.normalize("NFD", title.replace(" ", "-"))
    return "".join(c for c in decomposed if not unicodedata.combining(c))


def write_site(directory, title, pages, slug=None):
    """Writes pages 1..pages under directory/<slug>/ (by default the title as addresses carry it),
    each with a gzip -9 copy beside it."""
    query_dir = os.path.join(directory, slug or address_query(title))
    os.makedirs(query_dir, exist_ok=True)
    texts = {}
    for n in range(1, pages + 1):
        document, paragraphs = page(title, n, pages)
        data = document.encode("utf-8")
        path = os.path.join(query_dir, f"{n}.html")
        with open(path, "wb") as f:
            f.write(data)
        with open(path + ".gz", "wb") as f:
            f.write(gzip.compress(data, compresslevel=9, mtime=0))
        texts[n] = page_text(paragraphs)
    return texts


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--sample", help="write one page to this file")
    parser.add_argument("--site", help="write a site into this directory")
    parser.add_argument("--title", default="Coração de Pedra")
    parser.add_argument("--pages", type=int, default=20)
    args = parser.parse_args()
    if args.sample:
        with open(args.sample, "wb") as f:
            f.write(page(args.title, 1, args.pages)[0].encode("utf-8"))
    if args.site:
        write_site(args.site, args.title, args.pages)
    if not args.sample and not args.site:
        parser.error("nothing to do: give --sample or --site")


if __name__ == "__main__":
    sys.exit(main())
