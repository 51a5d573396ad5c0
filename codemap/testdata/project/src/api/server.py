"""Server routes for the demo shop."""
import os
from .models import User


@app.get("/users/{user_id}")
def read_user(user_id):
    return User(user_id)


class Store:
    def count(self):
        return 0
