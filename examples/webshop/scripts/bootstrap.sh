#!/bin/sh
# Creates the state bucket once per account.
aws s3 mb "s3://webshop-terraform-state" --region eu-west-1
