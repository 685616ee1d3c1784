"""A new release key, carried by a release signed with the current one.

The release puts the new public key in the install as `_internal/update_key.pem`;
from then on the install takes only releases signed with the new key's private
half. The file must be exactly what keygen writes (PEM "PUBLIC KEY", EC P-256,
the point uncompressed, nothing else), so that every reader of the install's
key file, the programs' own included, reads it alike; and it must be another
key than the one signing the release, or nothing would rotate.
"""

import release_keys


def _canonical_problem(data, key, name):
    if data != release_keys.uncompressed_public_key_pem(key):
        return (f"{name}: not a public key file as keygen writes it (PEM \"PUBLIC KEY\", the "
                "point uncompressed, LF line ends, nothing else in the file)")
    return None


def read_new_key(path, problems):
    """(The public key, the file's bytes) of `--new-public-key`, or (None,
    None) with the reasons added to `problems`."""
    try:
        data, key = release_keys.read_public_key_file(path)
    except release_keys.KeyFileError as e:
        problems.append(f"--new-public-key {e}")
        return None, None
    problem = _canonical_problem(data, key, path)
    if problem:
        problems.append(f"--new-public-key {problem}")
        return None, None
    return key, data


def same_key_problems(new_key, signing_key):
    """A new key that is the signing key's own public half rotates nothing."""
    if new_key is None or not release_keys.same_key(new_key, signing_key.public_key()):
        return []
    return [f"--new-public-key: key {release_keys.key_id(new_key)} is the public half of --key, "
            "the key that signs this release; a new key is another key pair (keygen)"]


def carried_key(data, name):
    """(The public key, problems) of the key file a release carries, `name`
    naming it in the problems."""
    try:
        key = release_keys.public_key_from_pem(data, name)
    except release_keys.KeyFileError as e:
        return None, [str(e)]
    problem = _canonical_problem(data, key, name)
    return (None, [problem]) if problem else (key, [])
