#!/usr/bin/python3
"""A user's download folder of N invoices for the page benchmarks, made with the fixture
generator (tests/fixtures/generate): its invoices in their layouts, each copy with its own
number, date, seller and amounts; about one in nine a phone photo, scan or screenshot
instead of the PDF. Deterministic; the tool chain comes from `scripts/setup --fixtures`.

  /usr/bin/python3 bench/page/make_invoices.py OUT_DIR COUNT

Writes OUT_DIR/NNNN-<layout>.<ext> and OUT_DIR/manifest.json ([{file, number, date,
seller, kind}]); a folder whose manifest already lists COUNT files is left as it is.
"""
import dataclasses
import importlib.machinery
import importlib.util
import json
import random
import sys
from datetime import date, timedelta
from decimal import Decimal
from pathlib import Path

HERE = Path(__file__).resolve().parent
GENERATOR = HERE.parent.parent / "tests" / "fixtures" / "generate"


def load_generator():
    loader = importlib.machinery.SourceFileLoader("fixture_generator", str(GENERATOR))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


CITIES = ["深圳", "广州", "上海", "北京", "杭州", "成都", "武汉", "苏州", "南京", "重庆", "西安", "长沙"]
WORDS = ["云帆", "穗达", "景湖", "明达", "鲜丰", "钱塘", "西城", "华膳", "龙宇", "安信", "文澜", "东方",
         "恒信", "新世纪", "远航", "天成", "金桥", "宏图", "博雅", "瑞丰"]
TRADES = ["信息技术", "贸易", "酒店管理", "餐饮管理", "物流", "软件", "商贸", "文化传媒", "建材", "电子科技"]


def sellers(gen, count=300):
    rng = random.Random(20240601)
    names = set()
    out = []
    while len(out) < count:
        name = f"{rng.choice(CITIES)}{rng.choice(WORDS)}{rng.choice(TRADES)}有限公司"
        if name in names:
            continue
        names.add(name)
        out.append(gen.Party(name, gen.uscc(rng, "440300"), "深圳市南山区科技园 0755-86001234",
                             "招商银行深圳科技园支行 755912345610801"))
    return out


def scaled(gen, items, factor):
    """The same items at other prices, so amounts and totals differ from copy to copy."""
    out = []
    for it in items:
        if it.qty and it.price:
            price = gen.money(Decimal(it.price) * factor)
            amount = gen.money(Decimal(it.qty) * price)
            rate = Decimal(it.rate.rstrip("%")) / 100
            out.append(dataclasses.replace(it, price=f"{price:.2f}", amount=amount, tax=gen.money(amount * rate)))
        else:
            out.append(it)
    return out


def copy_of(gen, template, i, rng, pool):
    # Skewed towards recent days and a few frequent sellers, as a real library is.
    when = date(2025, 1, 1) - timedelta(days=int(rng.random() ** 1.5 * 3 * 365))
    seller = pool[int(rng.random() ** 2 * len(pool))]
    if template.code:  # older invoices: 12-digit code, 8-digit number
        number = f"{10000000 + i * 7919 % 90000000:08d}"
        extra = dict(check_code=gen.digits(rng, 20), machine_no=gen.digits(rng, 12))
    else:
        number = f"{when.year % 100:02d}44{i:016d}"
        extra = {}
    factor = Decimal(rng.randint(50, 400)) / 100
    return dataclasses.replace(
        template, base=f"{i:04d}-{template.base}", number=number, date=(when.year, when.month, when.day),
        seller=seller, items=scaled(gen, template.items, factor), qr_amount=None, **extra)


# Pictures of an invoice: (extension, DPI of the drawing, builder, save options).
def picture_kinds(gen):
    return [
        ("jpg", 200, lambda pg, s: gen.photo(pg, (1200, 800), 0.9, 2.0, keystone=0.03, blur=0.8, noise=4, seed=s),
         dict(quality=85)),
        ("png", 150, lambda pg, s: gen.screenshot(pg, (1280, 720), seed=s), {}),
        ("jpg", 150, lambda pg, s: gen.scan_page(pg.convert("L"), 0.25, s, noise=2), dict(quality=80)),
        ("jpg", 200, lambda pg, s: gen.photo(pg, (1600, 1200), 0.85, -1.5, keystone=0.04, blur=1.0, noise=3, seed=s),
         dict(quality=80)),
    ]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out_dir = Path(sys.argv[1])
    count = int(sys.argv[2])
    manifest_path = out_dir / "manifest.json"
    if manifest_path.exists() and len(json.loads(manifest_path.read_text())) == count:
        return
    gen = load_generator()
    gen.register_fonts()
    out_dir.mkdir(parents=True, exist_ok=True)
    for old in out_dir.iterdir():
        old.unlink()
    templates = gen.fixtures()
    pool = sellers(gen)
    pictures = picture_kinds(gen)
    rng = random.Random(20250101)
    manifest = []
    for i in range(count):
        inv = copy_of(gen, templates[i % len(templates)], i, rng, pool)
        sheet = gen.draw(inv)
        if "seller-rtl" in inv.quirks:
            gen.reverse_seller_name(sheet, inv)
        pdf = out_dir / f"{inv.base}.pdf"
        sheet.render(pdf, order_seed=11 if "title-rtl" in inv.quirks else None)
        kind = "pdf"
        if i % 9 == 4 and inv.qr != "none":
            ext, dpi, build, save = pictures[(i // 9) % len(pictures)]
            picture = build(gen.render_png(pdf, dpi), i)
            target = pdf.with_suffix(f".{ext}")
            picture.save(target, **save)
            pdf.unlink()
            pdf, kind = target, "picture"
        manifest.append({"file": pdf.name, "number": inv.number, "date": inv.iso_date(),
                         "seller": inv.seller.name, "kind": kind})
        if (i + 1) % 50 == 0:
            print(f"\rinvoices made {i + 1}/{count}", end="", file=sys.stderr, flush=True)
    print("", file=sys.stderr)
    manifest_path.write_text(json.dumps(manifest, ensure_ascii=False, indent=1))


if __name__ == "__main__":
    main()
